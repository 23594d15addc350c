// One round of the ALSA card's feeder against a scripted device: a start, a steady round, a device
// that ran dry, one that was suspended, one that went away; and a streamed buffer, of which only
// what its writer wrote is handed on.
#include "feed_round.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>

namespace linux_platform {
namespace {

constexpr std::int64_t ring_bytes = 192000;  // one second of the measurement format

// Answers each call from a script, in order, and writes down what was asked: "drop", "prepare",
// "resume", "avail", "avail_delay", "write OFFSET COUNT".
class scripted_pcm final : public pcm_calls {
   public:
    explicit scripted_pcm(const std::vector<std::uint8_t>& ring) : ring_(ring) {}

    std::deque<int> prepares, resumes;
    std::deque<std::int64_t> avails;
    struct avail_delay_answer {
        int err;
        std::int64_t avail, delay;
    };
    std::deque<avail_delay_answer> avail_delays;
    std::deque<std::int64_t> writes;  // absent: all frames taken
    std::vector<std::string> asked;

    int drop() override {
        asked.push_back("drop");
        return 0;
    }
    int prepare() override {
        asked.push_back("prepare");
        return next(prepares, 0);
    }
    int resume() override {
        asked.push_back("resume");
        return next(resumes, 0);
    }
    std::int64_t avail() override {
        asked.push_back("avail");
        return next(avails, std::int64_t{0});
    }
    int avail_delay(std::int64_t* avail, std::int64_t* delay) override {
        asked.push_back("avail_delay");
        const avail_delay_answer a = next(avail_delays, avail_delay_answer{-EIO, 0, 0});
        *avail = a.avail;
        *delay = a.delay;
        return a.err;
    }
    std::int64_t write(const std::uint8_t* frames, std::int64_t count) override {
        asked.push_back("write " + std::to_string(frames - ring_.data()) + " " +
                        std::to_string(count));
        return next(writes, count);
    }
    void rest_before_resume() override { asked.push_back("rest"); }

   private:
    template <typename T>
    static T next(std::deque<T>& q, T otherwise) {
        if (q.empty()) return otherwise;
        T v = q.front();
        q.pop_front();
        return v;
    }
    const std::vector<std::uint8_t>& ring_;
};

ring_feed feed_at(std::int64_t anchor, std::int64_t fed, std::int64_t heard) {
    ring_feed f;
    f.ring_bytes = ring_bytes;
    f.anchor = anchor;
    f.fed = fed;
    f.heard = heard;
    return f;
}

class FeedRound : public ::testing::Test {
   protected:
    std::vector<std::uint8_t> ring = std::vector<std::uint8_t>(ring_bytes);
    scripted_pcm pcm{ring};
};

// The first fill of a stream: it has no delay to ask for (the PulseAudio plugin answers -EIO
// then), so it is not asked; nothing of it has been heard.
TEST_F(FeedRound, AStartFillsTheBufferWithoutAskingForTheDelay) {
    ring_feed f = feed_at(180000, 0, 0);
    pcm.avails = {12000};
    const round_result r = feed_round(pcm, &f, ring, true);
    EXPECT_FALSE(r.gone);
    EXPECT_EQ(f.fed, 12000);
    EXPECT_EQ(r.delay, 12000);
    const std::vector<std::string> asked = {"drop", "prepare", "avail", "write 180000 3000",
                                            "write 0 9000"};
    EXPECT_EQ(pcm.asked, asked) << "stretches stop at the ring's end";
}

TEST_F(FeedRound, ASteadyRoundHandsOnWhatHasRoomAndCountsItAsQueued) {
    ring_feed f = feed_at(0, 12000, 0);
    pcm.avail_delays = {{0, 3000, 9500}};
    const round_result r = feed_round(pcm, &f, ring, false);
    EXPECT_FALSE(r.gone);
    EXPECT_EQ(f.fed, 15000);
    EXPECT_EQ(r.delay, 12500) << "the delay read before the new frames, and the new frames";
    const std::vector<std::string> asked = {"avail_delay", "write 48000 3000"};
    EXPECT_EQ(pcm.asked, asked);
}

// A device that ran dry (the feeder came late) played all it had: it is prepared and filled
// afresh, and the cursor stands where the ring was handed on up to.
TEST_F(FeedRound, ADeviceThatRanDryIsFilledAfreshAndHasPlayedAllItHad) {
    ring_feed f = feed_at(0, 20000, 15000);
    pcm.avail_delays = {{-EPIPE, 0, 0}};
    pcm.avails = {12000};
    const round_result r = feed_round(pcm, &f, ring, false);
    EXPECT_FALSE(r.gone);
    EXPECT_EQ(f.fed, 32000);
    EXPECT_EQ(r.delay, 12000) << "only the new fill is queued";
    const std::vector<std::string> asked = {"avail_delay", "prepare", "avail", "write 80000 12000"};
    EXPECT_EQ(pcm.asked, asked);
}

// A suspended device lost what it held, none of it heard: the cursor stays where it was last seen
// and the ring is handed on again from there, after a resume that is tried a bounded number of
// times. One that cannot be prepared afterwards is gone.
TEST_F(FeedRound, ASuspendedDeviceIsResumedAndRefilledFromTheCursor) {
    const std::vector<std::string> refill = {"prepare", "avail", "write 60000 12000"};
    std::vector<std::string> never_resumes = {"avail_delay", "resume"};
    for (int k = 1; k < 100; ++k) never_resumes.insert(never_resumes.end(), {"rest", "resume"});
    const struct {
        const char* what;
        std::deque<int> resumes;
        std::deque<int> prepares;
        bool gone;
        std::vector<std::string> asked;  // the refill follows unless gone
    } cases[] = {
        {"resumed at once", {0}, {}, false, {"avail_delay", "resume"}},
        {"resumed on the third try",
         {-EAGAIN, -EAGAIN, 0},
         {},
         false,
         {"avail_delay", "resume", "rest", "resume", "rest", "resume"}},
        {"a device that cannot resume", {-ENOSYS}, {}, false, {"avail_delay", "resume"}},
        {"never resumes: a hundred tries", std::deque<int>(100, -EAGAIN), {}, false, never_resumes},
        {"cannot be prepared afterwards",
         {-ENOSYS},
         {-ENODEV},
         true,
         {"avail_delay", "resume", "prepare"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_pcm sus{ring};
        sus.avail_delays = {{-ESTRPIPE, 0, 0}};
        sus.resumes = c.resumes;
        sus.prepares = c.prepares;
        sus.avails = {12000};
        ring_feed f = feed_at(0, 20000, 15000);
        const round_result r = feed_round(sus, &f, ring, false);
        EXPECT_EQ(r.gone, c.gone);
        std::vector<std::string> asked = c.asked;
        if (!c.gone) {
            asked.insert(asked.end(), refill.begin(), refill.end());
            EXPECT_EQ(f.fed, 27000) << "handed on again from the cursor";
            EXPECT_EQ(r.delay, 12000) << "the cursor stays where it was";
        }
        EXPECT_EQ(sus.asked, asked);
    }
}

TEST_F(FeedRound, AWriteThatFindsTheDeviceDryPreparesItAndFillsItAgain) {
    ring_feed f = feed_at(0, 12000, 3000);
    pcm.avail_delays = {{0, 3000, 9000}};
    pcm.writes = {-EPIPE};
    pcm.avails = {12000};
    const round_result r = feed_round(pcm, &f, ring, false);
    EXPECT_FALSE(r.gone);
    EXPECT_EQ(f.fed, 24000);
    const std::vector<std::string> asked = {"avail_delay", "write 48000 3000", "prepare", "avail",
                                            "write 48000 12000"};
    EXPECT_EQ(pcm.asked, asked);
}

// What a device that went away answers: the killed server's -EIO, a card unplugged, a failed
// recovery. The round says so, and counts nothing more as heard.
TEST_F(FeedRound, ADeviceThatWentAwayEndsTheStream) {
    struct {
        const char* what;
        std::deque<scripted_pcm::avail_delay_answer> avail_delays;
        std::deque<int> prepares;
        std::deque<std::int64_t> writes;
    } const cases[] = {
        {"server killed", {{-EIO, 0, 0}}, {}, {}},
        {"card unplugged", {{-ENODEV, 0, 0}}, {}, {}},
        {"no recovery from an underrun", {{-EPIPE, 0, 0}}, {-EIO}, {}},
        {"a write fails for good", {{0, 3000, 9000}}, {}, {-EBADFD}},
        {"a second underrun in one round", {{0, 3000, 9000}}, {}, {-EPIPE, -EPIPE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_pcm gone{ring};
        gone.avail_delays = c.avail_delays;
        gone.prepares = c.prepares;
        gone.writes = c.writes;
        gone.avails = {12000};
        ring_feed f = feed_at(0, 12000, 3000);
        const round_result r = feed_round(gone, &f, ring, false);
        EXPECT_TRUE(r.gone);
    }
}

TEST_F(FeedRound, ADeviceWithoutRoomTakesNothingAndIsNotGone) {
    ring_feed f = feed_at(0, 12000, 3000);
    pcm.avail_delays = {{0, 3000, 9000}};
    pcm.writes = {-EAGAIN};
    const round_result r = feed_round(pcm, &f, ring, false);
    EXPECT_FALSE(r.gone);
    EXPECT_EQ(f.fed, 12000);
    EXPECT_EQ(r.delay, 9000);
}

TEST_F(FeedRound, AStartThatCannotPrepareTheDeviceFindsItGone) {
    ring_feed f = feed_at(0, 0, 0);
    pcm.prepares = {-ENODEV};
    EXPECT_TRUE(feed_round(pcm, &f, ring, true).gone);
    EXPECT_EQ(f.fed, 0);
}

// A streamed buffer: only what the writer has written ahead is handed on, however much room the
// device has, after an underrun too; a device that played it all waits for the writer.
TEST_F(FeedRound, AStreamedBufferHandsOnOnlyWhatWasWritten) {
    const struct {
        const char* what;
        std::int64_t written_frames_ahead;  // of fed
        scripted_pcm::avail_delay_answer answer;
        std::vector<std::string> asked;
        std::int64_t delay;
    } cases[] = {
        {"room for more than was written",
         5000,
         {0, 12000, 9000},
         {"avail_delay", "write 48000 5000"},
         14000},
        {"written beyond the room",
         40000,
         {0, 3000, 9000},
         {"avail_delay", "write 48000 3000"},
         12000},
        {"nothing more written", 0, {0, 12000, 9000}, {"avail_delay"}, 9000},
        {"ran dry at the end of what was written",
         0,
         {-EPIPE, 0, 0},
         {"avail_delay", "prepare", "avail"},
         0},
        {"ran dry, and more written since",
         2000,
         {-EPIPE, 0, 0},
         {"avail_delay", "prepare", "avail", "write 48000 2000"},
         2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_pcm dev{ring};
        dev.avail_delays = {c.answer};
        dev.avails = {48000};
        ring_feed f = feed_at(0, 12000, 3000);
        f.streamed = true;
        f.written = (12000 + c.written_frames_ahead) * f.block_align;
        const round_result r = feed_round(dev, &f, ring, false);
        EXPECT_FALSE(r.gone);
        EXPECT_EQ(dev.asked, c.asked);
        EXPECT_EQ(f.fed, 12000 + std::min<std::int64_t>(c.written_frames_ahead,
                                                        c.answer.err < 0 ? 48000 : c.answer.avail));
        EXPECT_EQ(r.delay, c.delay);
    }
}

TEST_F(FeedRound, AStartOfAStreamedBufferHandsOnWhatWasWrittenBeforePlay) {
    ring_feed f = feed_at(0, 0, 0);
    f.streamed = true;
    f.written = 4 * 12000;  // four periods of 3 000 frames
    pcm.avails = {48000};
    const round_result r = feed_round(pcm, &f, ring, true);
    EXPECT_FALSE(r.gone);
    const std::vector<std::string> asked = {"drop", "prepare", "avail", "write 0 12000"};
    EXPECT_EQ(pcm.asked, asked);
    EXPECT_EQ(r.delay, 12000);
}

}  // namespace
}  // namespace linux_platform
