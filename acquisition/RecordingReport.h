#pragma once

#include <QString>

#include <cstdint>

// The state of the current recording as the recording writer reports it. The examination
// window copies the fields into a session's save result under these names.
struct RecordingReport
{
    bool open = false;               // a prepared recording was opened (also when that failed)
    bool finalized = false;          // finalisation ran, or opening failed
    bool success = false;            // finalisation ended without an error
    bool flushed = false;            // every file of the recording was flushed
    int session_id = -1;             // id of the recording; -1 before the first
    std::uint64_t accepted_chart_records = 0;
    std::uint64_t accepted_camera_records = 0;
    std::uint64_t chart_bytes = 0;   // bytes written
    std::uint64_t camera_bytes = 0;
    std::uint64_t pending_chart_records = 0;   // admitted, not yet written (when copied out)
    std::uint64_t pending_camera_records = 0;
    // Packets offered after a failure ended admission, until the recording was closed: they
    // reached the recorder and were never taken.
    std::uint64_t lost_chart_records = 0;
    QString error;                   // first error code, empty when none
    QString chart_sha256;            // set on success only
    QString camera_sha256;
    bool source_clock_required = false;
    std::uint64_t source_clock_bytes = 0;      // header included
    std::uint64_t source_clock_rows = 0;
    std::uint64_t pending_source_clock = 0;
    std::uint64_t source_gate_ticks = 0;       // counter at which admission closed, 0 until then
    QString source_clock_sha256;
};
