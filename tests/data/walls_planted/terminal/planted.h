// A terminal part that takes the renderer's frames itself: the walls check must refuse it.
#pragma once

#include "renderer/icon_platform.h"
