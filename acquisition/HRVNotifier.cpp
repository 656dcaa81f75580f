/*
 * Defines the interface's destructor out of line, in one place.
 */
#include "acquisition/HRVNotifier.h"

HRVNotifier::~HRVNotifier() = default;
