// How the player writes into the ring: Lock hands out the buffer's own memory, in two regions when
// the request runs across the end, and refuses what lies outside the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsound_fixture.h"

namespace contract {
namespace {

using bytes = std::vector<std::uint8_t>;

// The whole buffer through one lock, which must come as a single region; `base` is its start.
void read_whole(IDirectSoundBuffer* b, bytes* out, std::uint8_t** base) {
    LPVOID p1 = nullptr;
    LPVOID p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    ASSERT_EQ(b->Lock(0, ring_bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(n1, ring_bytes);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    *base = static_cast<std::uint8_t*>(p1);
    out->assign(*base, *base + n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
}

TEST_F(dsound_test, ALockAcrossTheEndHandsOutTwoRegionsTheSecondAtTheStart) {
    constexpr DWORD before_end = 1000;
    constexpr DWORD after_start = 2000;
    // The player locks while the buffer plays; what it writes must land all the same.
    for (bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        if (playing) {
            ASSERT_EQ(buf->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        }
        bytes before;
        std::uint8_t* base = nullptr;
        ASSERT_NO_FATAL_FAILURE(read_whole(buf, &before, &base));

        LPVOID p1 = nullptr;
        LPVOID p2 = nullptr;
        DWORD n1 = 0;
        DWORD n2 = 0;
        ASSERT_EQ(
            buf->Lock(ring_bytes - before_end, before_end + after_start, &p1, &n1, &p2, &n2, 0),
            DS_OK);
        ASSERT_EQ(n1, before_end);
        ASSERT_EQ(n2, after_start) << "the two sizes add up to the request";
        EXPECT_EQ(p1, base + ring_bytes - before_end);
        ASSERT_EQ(p2, base) << "the second region is the buffer's start";
        std::memset(p1, 1, n1);
        std::memset(p2, 2, n2);
        ASSERT_EQ(buf->Unlock(p1, n1, p2, n2), DS_OK);

        bytes after;
        ASSERT_NO_FATAL_FAILURE(read_whole(buf, &after, &base));
        for (DWORD i = 0; i < ring_bytes; ++i) {
            const std::uint8_t want = i < after_start                ? 2
                                      : i >= ring_bytes - before_end ? 1
                                                                     : before[i];
            ASSERT_EQ(after[i], want)
                << "byte " << i << " (bytes outside the lock stay as they were)";
        }
    }
}

TEST_F(dsound_test, ALockThatFitsHandsOutOneRegion) {
    LPVOID p1 = nullptr;
    LPVOID p2 = reinterpret_cast<LPVOID>(&p1);  // not null, so that the answer shows
    DWORD n1 = 0;
    DWORD n2 = 1;
    ASSERT_EQ(buf->Lock(ring_bytes - period_bytes, period_bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, period_bytes);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(buf->Unlock(p1, n1, nullptr, 0), DS_OK);
}

TEST_F(dsound_test, ALockBeyondTheBufferIsRefused) {
    struct {
        const char* what;
        DWORD offset, bytes;
    } const cases[] = {
        {"offset at the end", ring_bytes, block_align},
        {"offset past the end", ring_bytes + period_bytes, block_align},
        {"more than the whole buffer", 0, ring_bytes + block_align},
    };
    for (const auto& c : cases) {
        LPVOID p1 = nullptr;
        LPVOID p2 = nullptr;
        DWORD n1 = 0;
        DWORD n2 = 0;
        EXPECT_EQ(code(buf->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0)),
                  code(DSERR_INVALIDPARAM))
            << c.what;
    }
}

TEST_F(dsound_test, AnUnlockOutsideTheBufferIsRefused) {
    LPVOID p1 = nullptr;
    LPVOID p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    ASSERT_EQ(buf->Lock(0, period_bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(code(buf->Unlock(static_cast<std::uint8_t*>(p1) + ring_bytes, n1, nullptr, 0)),
              code(DSERR_INVALIDPARAM));
    EXPECT_EQ(buf->Unlock(p1, n1, nullptr, 0), DS_OK);
}

}  // namespace
}  // namespace contract
