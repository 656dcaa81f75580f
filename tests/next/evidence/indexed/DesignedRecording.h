#pragma once

// A real prepared session (journal, classic markers, saver recording, finalization) whose chart
// records the test chooses, for the readers of indexed evidence.

#include "PreparedSessionFixture.h"

#include <functional>

struct DevicePacket;

namespace DesignedRecording {

// Fills the packet of record i and says whether it is a kind-4 packet (layout 1, all twelve
// fields) or a kind-5 one (layout 0). Kind 4 takes field w from bytes 2w; kind 5 takes field 0
// from bytes 0.
using Design = std::function<bool(int i, DevicePacket &packet)>;

// The plot design over 1000 records: bvpAmp 5, 9, 9, 1, 1, 7 at records 10 to 15, 700 at 200 to
// 299, else the record index; records 100 to 109 alternate kind 4 and kind 5, 300 to 399 are
// kind 5; pressure2 is 1000 + i where supplied.
bool plotDesign(int i, DevicePacket &packet);

// Reserves a session of `exam` with the requirements, writes its journal and markers (one pair
// per question, question q at 100q + 20 and 100q + 30), records `rows` packets and writes the finalization. The journal
// is written before the recording, or after its admission gate closed when `journalAfter`.
PreparedFixture::Session record(const PreparedFixture::TransferredExam &exam,
                                const PreparedSessionRequirements &requirements, int rows, const Design &design,
                                bool journalAfter = false);

void writeMarkers(const PreparedFixture::Session &s, int questions);

}
