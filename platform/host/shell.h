// Shell commands ("ifconfig", "route", ...). The device runs them through the
// system's shell; the host records them and runs nothing.
#pragma once

#include <string>
#include <vector>

namespace host
{

// The command's exit status on the device; 0 on the host.
int shell(const char *command);

// Host: the commands asked for, in order; cleared by tests.
std::vector<std::string> shell_commands();
void shell_commands_clear();

} // namespace host
