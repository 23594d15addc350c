// A recorded run held against what its sound server really played: the recording of the sink's
// monitor (raw s16le, 2 channels, 48 000 frames/s) against the tone, and the report and its
// analysis against the sink and the run's true drift (the card running truth_ppm fast against the
// PC's clocks: 0 where both run on one host clock). The sink plays silence where the platform's
// mixer ran late, and the play cursor stands still meanwhile: those breaks are the truth the report
// and its analysis must tell.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "recording_analysis.h"
#include "report.h"
#include "verdict.h"

struct sink_truth {
    double truth_ppm = 0;
    // How much of the tone's end may be missing: the platform's cursor runs ahead of what the
    // server has played by the server's latency, and a player that stops once the cursor has
    // passed the last sample leaves that much unheard.
    double short_ms = 0;
    // How loosely the platform's cursor may follow the sink's clock, widening every rate's bound
    // (a server whose clock was sped up, while Wine mixes on the host's).
    double wander_ppm = 0;
    // A break the rows may not show: Wine's cursor does not stand still for the whole of a break,
    // its lead over the sink grows instead by up to the server's latency.
    double absorb_ms = 0;
};

// The recording, with pauses of silence allowed, against the run's tone; up to short_ms may be
// missing at the end.
recording_report analyse_sink(std::string_view raw, double short_ms);

// Every one of the run's tone frames in the recording, exact and in order: none stale, none lost,
// none missing at the start, pauses of silence allowed, at most short_ms missing at the end; and
// how much is missing there, so that each run's figure shows.
verdict whole_tone(const recording_report& rec, double short_ms);

// The report against the sink, each a verdict of its own:
//   rows:        row n was read after 5n s of sound had been queued, a second of it still in the
//                buffer: its device position is 5n - 1 s, give or take 250 ms;
//   rates:       every rate the analysis gives holds the truth within its bound, widened by wander;
//   glitches:    the glitches it finds are the rows where the sink broke off, and only those.
//                Every glitch of 30 ms or more has breaks at its row or a neighbour, of any
//                length but no more than 100 ms shorter than it (the platform's mixer may stand
//                still longer than the sink goes silent, by what the server had queued: seen
//                under Wine at its default latency, a 35 ms glitch for a 20 ms break), and a
//                cursor that jumps ahead by 30 ms or more must
//                follow a break at most two rows before, at least as long: the platform's cursor,
//                late after a break, catching up). And, when the analysis gives a rate at all,
//                every row but the first and the last whose breaks come to more than absorb_ms has
//                a glitch there (seen under Wine: 223 ms of cursor for 330 of sink, 21 for 150).
//                Breaks before the first row belong to the start offset; a stall before the last
//                row cannot be told from a row read late. A run whose cursor stood still between
//                most rows gives no rate, rightly: its breaks are too steady to be told from
//                drift, and need not show as glitches;
//   final line:  the final line less the breaks and the drift over the 100 s of sound is what is
//                left, the platform's lead: between -250 and +100 ms on every clock (Wine's cursor
//                starts 20 to 60 ms ahead of what is heard, its lead grows at a break by up to
//                the server's latency, and a break may stop it a little longer than the sink:
//                seen from -191 to +33 ms).
// `rep` must be complete.
std::vector<verdict> report_against_sink(const report& rep, const analysis& a,
                                         const recording_report& rec, const sink_truth& truth);
