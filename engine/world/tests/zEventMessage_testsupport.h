// The archiving self-test of the event messages, as the console runs it.
#pragma once

#include "engine/world/zEventManager.h"

namespace testsupport {

// The number of pack round trips that did not read back what was written.
inline int TestMessageClasses() { return zCEventMessage::TestArchiving(); }

}  // namespace testsupport
