// The end rules of a test filling, fed poll reports by hand: settled volumes, silence, stalls, a reset.
#include "protocol/filling_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Silence limit in milliseconds. In the case table a line ends as "no answer" exactly when 5000 ms
// have passed since its first unanswered poll: 2000 to 7000 ends it, but 6999 does not.
constexpr uint32_t kSilence = 5000;
// Stall limit. Delivery whose volume stays at 700 from 10 to 60010 ms stalls, while a rising
// volume never does. A stall limit of 0 disables stalls.
constexpr uint32_t kStall = 60000;

// One poll: at ms, answered or not, with its phase and volume.
struct Poll {
    uint32_t ms;
    bool answered;
    FillingPhase phase;
    uint32_t volume;
};

// Only the poll's report fields go into the report; its time is passed to Take separately.
FillingReport Report(const Poll& p)
{
    FillingReport r;
    r.answered = p.answered;
    r.phase = p.phase;
    r.volume = p.volume;
    return r;
}

// Outcomes are turned into text so a failed check prints a readable name and the table can state
// its expectations as strings.
const char* Name(FillingOutcome o)
{
    switch (o) {
    case FillingOutcome::None: return "none";
    case FillingOutcome::Finished: return "finished";
    case FillingOutcome::Stopped: return "stopped";
    case FillingOutcome::NoAnswer: return "no answer";
    case FillingOutcome::Stalled: return "stalled";
    case FillingOutcome::BackAtRest: return "back at rest";
    }
    return "?";
}

// One-letter phases keep each poll in the table on a single short line.
constexpr FillingPhase D = FillingPhase::Delivering, F = FillingPhase::Finished, S = FillingPhase::Stopped,
                       I = FillingPhase::Idle;

TEST(FillingSession, EachFillingEndsOnceAsItsRulesSay)
{
    struct Case {
        const char* name;
        uint32_t stall;
        std::vector<Poll> polls;
        size_t endsAt;        // index of the poll that ends it
        const char* outcome;
        uint32_t volume;
    };
    // A finished or stopped filling ends on the third poll in a row with the same volume, e.g.
    // 10000 at indexes 2, 3 and 4. A return to Idle ends it at once with the last volume seen.
    const Case cases[] = {
        {"finished once three polls agree", 0,
         {{10, true, D, 5000}, {20, true, F, 9990}, {30, true, F, 10000}, {40, true, F, 10000}, {50, true, F, 10000}},
         4, "finished", 10000},
        {"stopped, settled", 0, {{10, true, D, 3000}, {20, true, S, 3270}, {30, true, S, 3270}, {40, true, S, 3270}},
         3, "stopped", 3270},
        {"reset before its volume settled keeps the last seen", 0,
         {{10, true, D, 9000}, {20, true, F, 9990}, {30, true, I, 0}}, 2, "finished", 9990},
        {"back at rest without an end", 0, {{10, true, D, 100}, {20, true, I, 0}}, 1, "back at rest", 100},
        {"silent for the limit", 0, {{10, true, D, 100}, {2000, false, D, 0}, {6999, false, D, 0}, {7000, false, D, 0}},
         3, "no answer", 100},
        {"silence counts from the first poll unanswered", 0,
         {{4000, true, D, 100}, {4010, false, D, 0}, {9009, false, D, 0}, {9010, false, D, 0}}, 3, "no answer", 100},
        {"stalled while delivering", kStall, {{10, true, D, 700}, {30000, true, D, 700}, {60010, true, D, 700}}, 2,
         "stalled", 700},
        {"a moving volume is no stall", kStall,
         {{10, true, D, 700}, {50000, true, D, 800}, {100000, true, D, 900}, {150000, true, F, 10000},
          {150010, true, F, 10000}, {150020, true, F, 10000}},
         5, "finished", 10000},
        {"no stall limit: never stalled", 0, {{10, true, D, 700}, {600000, true, D, 700}, {600010, true, I, 0}}, 2,
         "back at rest", 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillingSession session(kSilence, c.stall, 0);
        for (size_t i = 0; i < c.polls.size(); ++i) {
            const FillingSession::Step step = session.Take(Report(c.polls[i]), c.polls[i].ms, c.polls[i].ms);
            // Every poll before the ending one must end nothing; polls after it are checked only
            // by the extra poll below.
            if (i < c.endsAt) {
                EXPECT_STREQ(Name(step.outcome), "none") << "poll " << i;
            } else if (i == c.endsAt) {
                EXPECT_STREQ(Name(step.outcome), c.outcome);
                EXPECT_EQ(step.volume, c.volume);
            }
        }
        EXPECT_TRUE(session.Ended());
        // Ended once: more polls end nothing again.
        const uint32_t later = c.polls.back().ms + 10;
        // A fresh answered Finished report after the end still yields None.
        EXPECT_EQ(session.Take(Report({later, true, F, 1}), later, later).outcome, FillingOutcome::None);
    }
}

TEST(FillingSession, SilenceIsToldUntilAnswersReturnEvenAfterTheEnd)
{
    FillingSession session(kSilence, 0, 0);
    EXPECT_FALSE(session.Take(Report({100, true, D, 100}), 100, 100).silent);
    // The silence runs from this first unanswered poll. The check at 271 is silent at a third
    // argument of 5110, 5000 after 110, but the one at 270 is not at 5109, even though both second
    // arguments are under 5110.
    EXPECT_FALSE(session.Take(Report({110, false, D, 0}), 110, 330).silent);
    EXPECT_FALSE(session.Take(Report({5000, false, D, 0}), 5000, 5109).silent);
    const FillingSession::Step silent = session.Take(Report({5100, false, D, 0}), 5100, 5110);
    EXPECT_TRUE(silent.silent);
    EXPECT_EQ(silent.outcome, FillingOutcome::NoAnswer);
    // Silence is still reported after the filling has ended.
    EXPECT_TRUE(session.Take(Report({9000, false, D, 0}), 9000, 9000).silent);
    // An answer clears the silence without producing a second outcome.
    const FillingSession::Step back = session.Take(Report({9010, true, D, 4000}), 9010, 9010);
    EXPECT_FALSE(back.silent);
    EXPECT_EQ(back.outcome, FillingOutcome::None);
}

}  // namespace
