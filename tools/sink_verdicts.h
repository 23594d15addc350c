// A recorded run held against what its sound server really played: the recording of the sink's
// monitor (raw s16le, 2 channels, 48 000 frames/s) against the tone, and the report and its
// analysis against the sink and the run's true drift (the card running truth_ppm fast against the
// PC's clocks: 0 where both run on one host clock). The sink plays silence where the platform's
// mixer ran late, and the play cursor stands still meanwhile: those breaks are the truth the report
// and its analysis must tell.
//
// No verdict here has a margin set by hand for a platform. A rate is held to the analysis's own
// 99.9 % bound; a glitch to the break it stands for within what the readings can tell apart. A
// platform whose cursor does not follow its sink shows as a verdict that fails, with the numbers:
// that is a finding about the platform, and hiding it would hide it from the user of the analysis
// too.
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
    // How much sound the platform keeps queued in the server past what its cursor counts as
    // played (Wine: the latency it asks the server for; 0 for ALSA, whose cursor is what the sink
    // has played). At a break of the server the platform's mixer goes on filling that queue, so
    // its cursor stands still for up to that much less than the sink is silent; at a stall of the
    // mixer itself the server plays the queue on, so the sink is silent for up to that much less
    // than the cursor stands still, or not at all. Each glitch may differ from its breaks by that
    // much, and no more; the check sets the latency, so this is the platform's, not a margin.
    double queue_ms = 0;
    // How well the truth is known: 0 for a rate set by hand, the measurement's own 99.9 % bound
    // for a sink's pace measured from its recording (tools/sink_pace.h). A rate holds the truth
    // when the two bounds added reach it.
    double truth_bound_ppm = 0;
};

// How far a glitch the analysis measures may lie from the breaks it stands for, and the glitches
// in all from the breaks in all. The breaks are measured in the recording to the frame. A glitch
// is the jump between the floors of the rows on either side of it; a floor rests on a row that
// reads high by up to a cursor step and the device's truncation to whole ms, and low by up to the
// clock's truncation: with Wine's cursor stepping 10 ms (the coarsest here; ALSA's moves
// smoothly), a jump is off by at most 12 ms either way. The glitches in all telescope to the last
// floor less the first, so their sum is off by no more than one jump is. 15 ms rounds that up.
constexpr double glitch_tolerance_ms = 15;

// The time from the cursor passing the end of the sound to the end readings: the drain wakes on
// the notification at the data end, or looks again within one notification period, a sixteenth
// of the one-second buffer.
constexpr double drain_look_ms = 1000.0 / 16;

// The recording, with pauses of silence allowed, against the run's tone; up to short_ms may be
// missing at the end.
recording_report analyse_sink(std::string_view raw, double short_ms);

// Every one of the run's tone frames in the recording, exact and in order: none stale, none lost,
// none missing at the start, pauses of silence allowed, at most short_ms missing at the end; and
// how much is missing there, so that each run's figure shows.
verdict whole_tone(const recording_report& rec, double short_ms);

// Where each of the sink's breaks falls among the rows. A row's reading is placed in the sink's
// time through its performance counter: the sink plays the tone's first frame when the first row,
// less its device position, says the sound began (never before the start readings), and its clock
// runs truth_ppm fast. Slot k (1-based) holds the breaks between row k - 1's reading and row k's,
// slot 1 those before the first row, slot rows + 1 those after the last; a break goes where its
// middle falls.
struct placed_break {
    double ms = 0;
    int slot = 0;
};
std::vector<placed_break> place_breaks(const std::vector<report_row>& rows,
                                       const recording_report& rec, double truth_ppm);

// The report against the sink, each a verdict of its own:
//   rows:        row n was read after 5n s of sound had been queued, a second of it still in the
//                buffer: its device position is 5n - 1 s, give or take 250 ms;
//   rates:       every rate the analysis gives holds the truth within its 99.9 % bound. A clock
//                without a rate passes only when the analysis says why, the clock moves, and the
//                sink broke off, for longer than the glitch tolerance, between more than half of
//                the row pairs: a cursor that stood still that often drifts apart from the clocks
//                steadily, and the rows cannot tell that from drift;
//   glitches:    the glitches it finds are the sink's breaks. Each glitch takes breaks at its row
//                or a neighbour's (a break near a reading may show on either side, and a row read
//                late may move a cut by one), at least one, none taken twice: so never more
//                glitches than breaks; and it matches their length within the tolerance. The
//                glitches in all match the breaks between the rows within the tolerance: a break
//                that shows as no glitch counts against that, whatever its size. Breaks before the
//                first row are in the start offset, and those before the last row may show as no
//                glitch (one row after a stall cannot be told from a row read late); neither
//                counts against the sum unless a glitch takes it. Where no clock has a rate, the
//                breaks' steady part is in the slope the analysis would not give: each glitch then
//                stands for its breaks less the typical break between two rows, so a stall must
//                have breaks beside it at least as long, and a jump ahead may be no longer than
//                the typical break;
//   final line:  the final line less the breaks after the first row and the drift over the 100 s
//                of sound is where the clock stood against the sink at the start (the start offset,
//                or without a rate the first row's clock less its device position) and what the end
//                adds: the time the drain takes to see the cursor pass the end, 0 to a drain look.
//                The start offset holds the platform's lead at the start, the final line its lead
//                at the end; a cursor whose lead over the sink changed during the run (Wine's after
//                a break) shows here, and in the glitches.
// `rep` must be complete.
std::vector<verdict> report_against_sink(const report& rep, const analysis& a,
                                         const recording_report& rec, const sink_truth& truth);
