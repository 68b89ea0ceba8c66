// Link state the screen reads: forward state and account names.
#include "PSTN/exp_link.h"

Forward_Status forward_status;
char AidName[8][64];
