#include "AdminPagesAskUser.h"
