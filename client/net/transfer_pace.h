// The client's transfers keep the pace rule the server holds uploads to.
#pragma once

#include "common/net/transfer_pace.h"
