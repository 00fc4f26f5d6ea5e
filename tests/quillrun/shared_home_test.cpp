// quillrun calls that share one home at once.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {}  // namespace
