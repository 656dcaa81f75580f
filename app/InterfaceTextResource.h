#pragma once

// Registers the embedded interface text table (":/next/interface-text.json") of this library.
// Safe to call any number of times and from any thread.
void initInterfaceTextResource();
