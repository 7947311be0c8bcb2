// A recording part that reaches into the desktop: the walls check must refuse it.
#pragma once

#include "platform/desktop/desktop_icon.h"
