#pragma once

// Registers the built-in splash picture (":/main/res/splash.png") of this library.
void initSplashResource();
