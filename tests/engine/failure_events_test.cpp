// The failure-event queue: events come out in the order they happened, each with its what, file
// and why; the exported taker cuts to its buffers and always terminates; past the limit later
// events are counted, not kept, and the last event taken says how many.
#include "fluid/engine/failure_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void drain() {
    FailureEvent e;
    while (takeFailureEvent(e)) {
    }
}

TEST(FailureEvents, ComeOutInOrderWithWhatFileAndWhy) {
    drain();
    reportFailure("LOAD MUSIC (WAV)", L"/a/b.wav", L"not a RIFF file");
    reportFailure("OBJ export", std::string(), std::string("no faces"));
    FailureEvent e;
    ASSERT_TRUE(takeFailureEvent(e));
    EXPECT_EQ(e.what, "LOAD MUSIC (WAV)");
    EXPECT_EQ(e.file, "/a/b.wav");
    EXPECT_EQ(e.why, "not a RIFF file");
    ASSERT_TRUE(takeFailureEvent(e));
    EXPECT_EQ(e.what, "OBJ export");
    EXPECT_EQ(e.file, "");
    EXPECT_FALSE(takeFailureEvent(e));
}

TEST(FailureEvents, TheTakerCutsToItsBuffersAndTerminates) {
    drain();
    reportFailure("cache playback", std::string(300, 'f'), "not found");
    char what[6], file[8], why[64];
    std::memset(what, 'x', sizeof what);
    std::memset(file, 'x', sizeof file);
    ASSERT_EQ(pfxTakeFailureEvent(what, int(sizeof what), file, int(sizeof file), why, int(sizeof why)), 1);
    EXPECT_STREQ(what, "cache");
    EXPECT_STREQ(file, "fffffff");
    EXPECT_STREQ(why, "not found");
    EXPECT_EQ(pfxTakeFailureEvent(what, int(sizeof what), file, int(sizeof file), why, int(sizeof why)), 0);
    // Null buffers take the event without writing.
    reportFailure("x", "", "y");
    EXPECT_EQ(pfxTakeFailureEvent(nullptr, 0, nullptr, 0, nullptr, 0), 1);
}

TEST(FailureEvents, PastTheLimitLaterEventsAreCountedAndTold) {
    drain();
    for (int i = 0; i < kFailureEventLimit + 5; ++i) reportFailure("bake", std::to_string(i), "why");
    FailureEvent e;
    int taken = 0;
    std::string last;
    while (takeFailureEvent(e)) {
        ++taken;
        last = e.why;
    }
    EXPECT_EQ(taken, kFailureEventLimit);
    EXPECT_EQ(e.file, std::to_string(kFailureEventLimit - 1)) << "the oldest are kept";
    EXPECT_NE(last.find("(and 5 more failures, not kept)"), std::string::npos) << last;
}

}  // namespace
