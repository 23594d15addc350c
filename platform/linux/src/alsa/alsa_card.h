// A real sound card through ALSA's "default" PCM: on a desktop PipeWire's or PulseAudio's ALSA
// plugin, on a bare system the card itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "card.h"

namespace linux_platform {

// An opened ALSA PCM that no buffer plays through yet.
struct alsa_device;
struct alsa_device_closer {
    void operator()(alsa_device* d) const;
};
using alsa_device_ptr = std::unique_ptr<alsa_device, alsa_device_closer>;

// Opens the default playback PCM within a few seconds: an audio server that accepts the
// connection and then never answers must not hold the caller. DSERR_NODRIVER when there is no
// device, no server, or no answer in time.
HRESULT open_alsa_device(alsa_device_ptr* out);

// A card that plays `ring` (the buffer's memory, which it reads while it plays) in `format`
// through `device`, or through a device opened afresh when `device` is null. Null, with the
// reason in *hr, when the device cannot take the format or does not answer in time.
std::unique_ptr<card> make_alsa_card(alsa_device_ptr device, const std::vector<std::uint8_t>& ring,
                                     const WAVEFORMATEX& format, HRESULT* hr);

}  // namespace linux_platform
