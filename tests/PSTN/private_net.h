#pragma once

// True once the tests run in their own network namespace with multicast.
bool InPrivateNet();
