// The user-management forms and list functions, registered at server start.
#pragma once

void formDefineUserMgmt(void);
