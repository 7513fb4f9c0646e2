#include "tests/support/fatal_testsupport.h"

namespace testsupport {
namespace {
std::atomic<int> fatals{0};
void CountFatal() { ++fatals; }
}  // namespace

FatalCatcher::FatalCatcher() : previous(zerr.onFatal), start(fatals.load()) {
    // A Fatal passes the log's filter at any level, so it reaches the routine.
    zerr.onFatal = &CountFatal;
}

FatalCatcher::~FatalCatcher() { zerr.onFatal = previous; }

int FatalCatcher::Count() const { return fatals.load() - start; }

}  // namespace testsupport
