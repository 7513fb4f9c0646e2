#include "tests/support/fatal_testsupport.h"

namespace testsupport {
namespace {
std::atomic<int> fatals{0};
void CountFatal() { ++fatals; }
void CountFailedCheck(const char*, const char*, unsigned, const zSTRING&) { ++fatals; }
}  // namespace

FatalCatcher::FatalCatcher()
    : previous(zerr.onFatal),
      previousCheck(zassertHooks().reportAssertion),
      start(fatals.load()) {
    // A Fatal passes the log's filter at any level, so it reaches the routine.
    zerr.onFatal = &CountFatal;
    zassertHooks().reportAssertion = &CountFailedCheck;
}

FatalCatcher::~FatalCatcher() {
    zerr.onFatal = previous;
    zassertHooks().reportAssertion = previousCheck;
}

int FatalCatcher::Count() const { return fatals.load() - start; }

}  // namespace testsupport
