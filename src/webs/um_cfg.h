// Hands the web user store's password calls to the configuration store.
#pragma once

void umFillCfgServices();
