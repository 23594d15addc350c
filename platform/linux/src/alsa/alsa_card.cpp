#include "alsa_card.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "feed_round.h"
#include "ring_feed.h"
#include "world.h"

namespace linux_platform {

struct alsa_device {
    snd_pcm_t* pcm = nullptr;
};

void alsa_device_closer::operator()(alsa_device* d) const {
    if (d->pcm != nullptr) snd_pcm_close(d->pcm);
    delete d;
}

namespace {

// An audio server that accepted the connection and then stopped answering holds open, set-up and
// close for as long as it takes to time out (seen: 30 s with PulseAudio). Beyond this the device
// counts as absent.
constexpr auto answer_deadline = std::chrono::seconds(3);

// ALSA's buffer holds the whole ring, in periods of a sixteenth of it: all that the writer has
// written ahead (up to a second) is queued in the server, and a program that stops for less than
// that leaves no break in the sound. Through the PulseAudio plugin a buffer of four periods (a
// quarter of the ring) let a stop of 400 ms break the sound for 230 ms, and its delay readings
// strayed by 2 ms over the first 15 s of a run (a rate off by 10 ppm); with the whole ring they
// follow the sink's own pace within 0.3 ms.
constexpr std::int64_t notify_periods = 16;
constexpr snd_pcm_uframes_t alsa_periods = notify_periods;

// How many periods a waiting thread that makes the rounds may fall behind before the feeder takes
// over; the feeder looks in that often meanwhile. A second is queued: a round that comes this late
// is late for the notifications only.
constexpr std::int64_t feeder_patience_periods = 4;

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// ALSA and its plugins print their complaints on standard error ("ALSA lib pulse.c:...: Unable to
// connect"); the program's standard error is its own.
void quiet_alsa() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_message); });
}

// Runs `work` on a thread of its own and waits for it up to the deadline. Past it the caller goes
// on with -ETIMEDOUT, and the thread, should its call ever return, hands its result to `undo`.
template <typename Work, typename Undo>
int within_deadline(Work work, Undo undo) {
    struct outcome {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool abandoned = false;
        int result = 0;
    };
    auto o = std::make_shared<outcome>();
    try {
        std::thread([o, work, undo]() mutable {
            const int r = work();
            bool abandoned = false;
            {
                std::lock_guard<std::mutex> lock(o->m);
                o->done = true;
                o->result = r;
                abandoned = o->abandoned;
            }
            o->cv.notify_all();
            if (abandoned) undo(r);
        }).detach();
    } catch (const std::system_error&) {
        return -EAGAIN;
    }
    std::unique_lock<std::mutex> lock(o->m);
    if (!o->cv.wait_for(lock, answer_deadline, [&] { return o->done; })) {
        o->abandoned = true;
        return -ETIMEDOUT;
    }
    return o->result;
}

bool sample_format(WORD bits, snd_pcm_format_t* out) {
    switch (bits) {
        case 8:
            *out = SND_PCM_FORMAT_U8;
            return true;
        case 16:
            *out = SND_PCM_FORMAT_S16_LE;
            return true;
        case 24:
            *out = SND_PCM_FORMAT_S24_3LE;
            return true;
        case 32:
            *out = SND_PCM_FORMAT_S32_LE;
            return true;
        default:
            return false;
    }
}

struct geometry {
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
};

// The stream's format, and a buffer of a few periods that the ring is handed on in.
int configure(snd_pcm_t* pcm, const WAVEFORMATEX& f, snd_pcm_uframes_t period, geometry* got) {
    snd_pcm_format_t format;
    if (!sample_format(f.wBitsPerSample, &format)) return -EINVAL;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, format);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, f.nChannels);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, f.nSamplesPerSec, 0);
    if (err >= 0) err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    snd_pcm_uframes_t buffer = period * alsa_periods;
    if (err >= 0) err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    if (err >= 0) err = snd_pcm_hw_params(pcm, hw);
    if (err < 0) return err;

    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    err = snd_pcm_sw_params_current(pcm, sw);
    // Playback starts with the first fill, whatever of the ring has been written by then.
    if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
    if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
    if (err < 0) return err;
    got->period = period;
    got->buffer = buffer;
    return 0;
}

// The feeder's device calls, on an ALSA PCM.
class alsa_pcm_calls final : public pcm_calls {
   public:
    explicit alsa_pcm_calls(snd_pcm_t* pcm) : pcm_(pcm) {}
    int drop() override { return snd_pcm_drop(pcm_); }
    int prepare() override { return snd_pcm_prepare(pcm_); }
    int resume() override { return snd_pcm_resume(pcm_); }
    std::int64_t avail() override { return snd_pcm_avail_update(pcm_); }
    int avail_delay(std::int64_t* avail, std::int64_t* delay) override {
        snd_pcm_sframes_t a = 0;
        snd_pcm_sframes_t d = 0;
        const int err = snd_pcm_avail_delay(pcm_, &a, &d);
        *avail = a;
        *delay = d;
        return err;
    }
    std::int64_t write(const std::uint8_t* frames, std::int64_t count) override {
        return snd_pcm_writei(pcm_, frames, static_cast<snd_pcm_uframes_t>(count));
    }
    void rest_before_resume() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

   private:
    snd_pcm_t* pcm_;
};

class alsa_card final : public card {
   public:
    alsa_card(alsa_device_ptr device, const std::vector<std::uint8_t>& ring, const WAVEFORMATEX& f)
        : device_(std::move(device)), ring_(ring) {
        feed_.ring_bytes = static_cast<std::int64_t>(ring.size());
        feed_.block_align = f.nBlockAlign;
        feed_.rate = f.nSamplesPerSec;
        period_ns_ =
            feed_.ring_bytes / notify_periods / feed_.block_align * 1000000000 / feed_.rate;
        thread_ = std::thread([this] { run(); });
    }

    ~alsa_card() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        feeder_cv_.notify_all();
        round_cv_.notify_all();
        thread_.join();
    }

    void set_notifications(const std::vector<DSBPOSITIONNOTIFY>& notes) override {
        std::lock_guard<std::mutex> lock(m_);
        notes_ = notes;
    }

    HRESULT play() override {
        std::lock_guard<std::mutex> lock(m_);
        if (gone_) return DSERR_NODRIVER;
        if (playing_) return DS_OK;
        feed_.anchor = cursor_line(feed_);
        feed_.fed = 0;
        feed_.heard = 0;
        playing_ = true;
        start_ = true;
        next_look_ = std::chrono::steady_clock::now();
        ++generation_;
        feeder_cv_.notify_all();
        return DS_OK;
    }

    void stop() override {
        std::lock_guard<std::mutex> lock(m_);
        if (!playing_) return;
        playing_ = false;
        drop_ = true;
        ++generation_;
        feeder_cv_.notify_all();
        round_cv_.notify_all();
    }

    void writer_locked() override {
        std::lock_guard<std::mutex> lock(m_);
        writer_arrived(&feed_);
    }

    void writer_unlocked(DWORD offset, DWORD bytes) override {
        std::lock_guard<std::mutex> lock(m_);
        note_written(&feed_, offset, bytes);
    }

    bool playing() override {
        std::lock_guard<std::mutex> lock(m_);
        return playing_;
    }

    DWORD play_cursor() override {
        std::lock_guard<std::mutex> lock(m_);
        return cursor_offset(feed_);
    }

    DWORD write_cursor() override {
        std::lock_guard<std::mutex> lock(m_);
        return playing_ ? feed_offset(feed_) : cursor_offset(feed_);
    }

    // A wait on one of this card's notification events: the waiting thread itself makes the rounds
    // that fall due while it waits, so that one thread wakes per notification, not two. The feeder
    // steps in only when nobody waits (or a waiter falls far behind).
    int drive_wait(event_object* ev, DWORD milliseconds) override {
        using clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> lock(m_);
        if (!playing_ || !has_event(ev)) return -1;
        const auto deadline = milliseconds == INFINITE
                                  ? clock::time_point::max()
                                  : clock::now() + std::chrono::milliseconds(milliseconds);
        ++drivers_;
        int result = WAIT_TIMEOUT;
        for (;;) {
            if (take_signal(ev)) {
                result = WAIT_OBJECT_0;
                break;
            }
            const auto now = clock::now();
            if (now >= deadline || quit_) break;
            if (playing_ && !round_busy_ && now >= next_look_) {
                round(lock);
                continue;
            }
            // The next round's time, or the end of one under way, or the deadline.
            const auto until = playing_ && !round_busy_ ? std::min(next_look_, deadline) : deadline;
            round_cv_.wait_until(lock, until);
        }
        --drivers_;
        return result;
    }

   private:
    using time_point = std::chrono::steady_clock::time_point;

    snd_pcm_t* pcm() const { return device_->pcm; }

    bool has_event(const event_object* ev) const {
        return std::any_of(notes_.begin(), notes_.end(), [ev](const DSBPOSITIONNOTIFY& n) {
            return n.hEventNotify == static_cast<const void*>(ev);
        });
    }

    // Takes an auto-reset event's signal, if it is set.
    static bool take_signal(event_object* ev) {
        std::lock_guard<std::mutex> lock(ev->m);
        if (!ev->signaled) return false;
        ev->signaled = false;
        return true;
    }

    // The feeder: makes the rounds that nobody waiting makes, and drops what ALSA holds at a Stop.
    // ALSA is called from one round at a time, and never with m_ held, so that a device that hangs
    // in a call holds that round's thread, not the card.
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        while (!quit_) {
            if (drop_) {
                drop_ = false;
                lock.unlock();
                snd_pcm_drop(pcm());
                lock.lock();
                continue;
            }
            if (!playing_) {
                feeder_cv_.wait(lock);
                continue;
            }
            // A waiting thread makes the rounds while it waits: the feeder looks in now and then,
            // and takes over from one that has fallen behind.
            const time_point due =
                next_look_ + (drivers_ > 0
                                  ? std::chrono::nanoseconds(feeder_patience_periods * period_ns_)
                                  : std::chrono::nanoseconds(0));
            if (round_busy_ || std::chrono::steady_clock::now() < due) {
                const std::uint64_t generation = generation_;
                feeder_cv_.wait_until(lock,
                                      round_busy_ ? std::chrono::steady_clock::now() +
                                                        std::chrono::nanoseconds(period_ns_)
                                                  : due,
                                      [&] { return quit_ || generation != generation_; });
                continue;
            }
            round(lock);
        }
    }

    // One round: (re)start the stream if asked, hand on what ALSA takes, learn what was heard, set
    // the events of the positions crossed, and when the next round falls due. Called and left with
    // m_ held, which it gives up around ALSA's calls; one round at a time.
    void round(std::unique_lock<std::mutex>& lock) {
        round_busy_ = true;
        const bool start = start_;
        start_ = false;
        const std::uint64_t generation = generation_;
        ring_feed plan = feed_;
        lock.unlock();

        alsa_pcm_calls calls(pcm());
        const round_result r = feed_round(calls, &plan, ring_, start);

        lock.lock();
        round_busy_ = false;
        round_cv_.notify_all();
        if (generation != generation_) return;  // a Stop or Play came meanwhile
        if (r.gone) {
            gone_ = true;
            playing_ = false;
            // A wait for the next position would wait for nothing: let it look.
            wake(notes_events());
            return;
        }
        const std::int64_t from = cursor_line(feed_);
        feed_.fed = plan.fed;
        hear(&feed_, r.delay);
        wake(crossed_events(feed_, notes_, from, cursor_line(feed_)));
        next_look_ = std::chrono::steady_clock::now() +
                     std::chrono::nanoseconds(
                         ns_until_next_look(feed_, notes_, cursor_line(feed_) != from, period_ns_));
    }

    std::vector<HANDLE> notes_events() const {
        std::vector<HANDLE> events;
        for (const DSBPOSITIONNOTIFY& n : notes_) events.push_back(n.hEventNotify);
        return events;
    }

    static void wake(const std::vector<HANDLE>& events) {
        for (HANDLE e : events) signal_if_live(e);
    }

    alsa_device_ptr device_;
    const std::vector<std::uint8_t>& ring_;
    std::int64_t period_ns_ = 0;

    std::mutex m_;
    std::condition_variable feeder_cv_;  // Play, Stop and the card's end wake the feeder
    std::condition_variable round_cv_;   // the end of a round wakes those waiting for one
    // Under m_:
    ring_feed feed_;
    std::vector<DSBPOSITIONNOTIFY> notes_;
    bool playing_ = false;
    bool start_ = false;  // the feeder is to (re)start the stream
    bool drop_ = false;   // the feeder is to drop what ALSA still holds
    bool gone_ = false;
    bool quit_ = false;
    std::uint64_t generation_ = 0;  // counts Plays and Stops: a round begun before one is void
    bool round_busy_ = false;       // a thread is making a round
    time_point next_look_{};        // when the next round falls due
    int drivers_ = 0;               // threads waiting on one of the card's events

    std::thread thread_;
};

}  // namespace

HRESULT open_alsa_device(alsa_device_ptr* out) {
    quiet_alsa();
    auto slot = std::make_shared<snd_pcm_t*>(nullptr);
    const int err = within_deadline(
        [slot] {
            return snd_pcm_open(slot.get(), "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        },
        [slot](int r) {
            if (r == 0) snd_pcm_close(*slot);
        });
    if (err < 0) return DSERR_NODRIVER;
    out->reset(new alsa_device{*slot});
    return DS_OK;
}

std::unique_ptr<card> make_alsa_card(alsa_device_ptr device, const std::vector<std::uint8_t>& ring,
                                     const WAVEFORMATEX& format, HRESULT* hr) {
    if (ring.size() % format.nBlockAlign != 0 ||
        ring.size() / format.nBlockAlign < notify_periods * alsa_periods) {
        *hr = DSERR_INVALIDPARAM;
        return nullptr;
    }
    if (device == nullptr) {
        *hr = open_alsa_device(&device);
        if (*hr != DS_OK) return nullptr;
    }
    const auto period =
        static_cast<snd_pcm_uframes_t>(ring.size() / format.nBlockAlign / notify_periods);
    auto got = std::make_shared<geometry>();
    snd_pcm_t* pcm = device->pcm;
    const WAVEFORMATEX f = format;
    const int err = within_deadline(
        [pcm, f, period, got] { return configure(pcm, f, period, got.get()); }, [](int) {});
    if (err == -ETIMEDOUT) {
        // Still in the hands of a server that does not answer: closing it would block as well.
        device->pcm = nullptr;
        *hr = DSERR_NODRIVER;
        return nullptr;
    }
    if (err < 0) {
        *hr = DSERR_BADFORMAT;
        return nullptr;
    }
    *hr = DS_OK;
    return std::make_unique<alsa_card>(std::move(device), ring, format);
}

}  // namespace linux_platform
