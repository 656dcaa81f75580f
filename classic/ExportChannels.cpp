/*
 * Holds the fixed table of channels the classic export can offer, and answers which rows to list
 * and what text to show for one. A call to rows() copies table entries into a fresh vector, with
 * or without the extended ones; a caller can then pass a row to displayLabel() for its text. The
 * table is constant and nothing else is kept between calls, so neither function depends on an
 * earlier call. Order, group, shade and translation all come from the table's data, so changing
 * the selection normally means changing the table alone.
 */
#include "classic/ExportChannels.h"

#include "evidence/InterfaceText.h"

namespace {
using Group = ExportChannels::Group;
using Row = ExportChannels::Row;

// Entries fill Row by position: label, key, group, translated, dark, extended. The three flags are
// all bool, so two of them swapped still compile and only show as a wrong shade, language or
// offer. Entries of one group must stay together, because rows() neither sorts nor regroups.
// Outside the Camera group the label repeats the key in brackets, as in "Temperature (temp)", so
// both change together. The shade is stored, not computed: it alternates row by row within the
// groups, except that Raw ends in six light rows from respr_rate on.
const Row allRows[] = {
        {"Event (event)", "event", Group::Events, true, false, false},
        {"Question (question)", "question", Group::Events, true, true, false},
        {"Answer (answer)", "answer", Group::Events, true, false, false},
        {"Blood Volume Pulse (bvp)", "bvp", Group::Raw, true, true, false},
        {"Galvanic Skin Response (gsr)", "gsr", Group::Raw, true, false, false},
        {"Respiration (resp)", "resp", Group::Raw, true, true, false},
        {"Respiration 2 (resp2)", "resp2", Group::Raw, true, false, false},
        {"Temperature (temp)", "temp", Group::Raw, true, true, false},
        {"bpheg (bpheg)", "bpheg", Group::Raw, false, false, false},
        {"Pressure (pres)", "pres", Group::Raw, true, true, false},
        {"Heart Rate (hr)", "hr", Group::Raw, true, false, false},
        {"Raw Heart Rate (hr_raw)", "hr_raw", Group::Raw, true, true, false},
        {"Respiration Rate (respr_rate)", "respr_rate", Group::Raw, true, false, false},
        {"CO2 (co2)", "co2", Group::Raw, false, false, false},
        {"Pressure 2 (pres2)", "pres2", Group::Raw, true, false, true},
        {"Pressure 3 (pres3)", "pres3", Group::Raw, true, false, true},
        {"Resistance (res)", "res", Group::Raw, true, false, true},
        {"Resistance 2 (res2)", "res2", Group::Raw, true, false, true},
        {"T1 (t1)", "t1", Group::Ibi, false, false, false},
        {"T2 (t2)", "t2", Group::Ibi, false, true, false},
        {"T3 (t3)", "t3", Group::Ibi, false, false, false},
        {"T4 (t4)", "t4", Group::Ibi, false, true, false},
        {"S (s)", "s", Group::Ibi, false, false, false},
        {"P1 (p1)", "p1", Group::Ibi, false, true, false},
        {"P2 (p2)", "p2", Group::Ibi, false, false, false},
        {"V (v)", "v", Group::Ibi, false, true, false},
        {"P1 direction (p1_direction)", "p1_direction", Group::Ibi, true, false, false},
        {"P1 power (p1_power)", "p1_power", Group::Ibi, true, true, false},
        {"SPO2 (spo2)", "spo2", Group::Ibi, false, false, false},
        {"Mean RR, epoch (mean_rr_epoch)", "mean_rr_epoch", Group::Hrv, true, true, false},
        {"Mean RR, total (mean_rr_total)", "mean_rr_total", Group::Hrv, true, false, false},
        {"SDNN, epoch (sdnn_epoch)", "sdnn_epoch", Group::Hrv, true, true, false},
        {"SDNN, total (sdnn_total)", "sdnn_total", Group::Hrv, true, false, false},
        {"RMSSD, epoch (rmssd_epoch)", "rmssd_epoch", Group::Hrv, true, true, false},
        {"RMSSD, total (rmssd_total)", "rmssd_total", Group::Hrv, true, false, false},
        {"NN50, epoch (nn50_epoch)", "nn50_epoch", Group::Hrv, true, true, false},
        {"NN50, total (nn50_total)", "nn50_total", Group::Hrv, true, false, false},
        {"Peak in Very Low-Frequency range, epoch (vlf_peak_epoch)", "vlf_peak_epoch", Group::Hrv, true, true, false},
        {"Peak in Very Low-Frequency range, total (vlf_peak_total)", "vlf_peak_total", Group::Hrv, true, false, false},
        {"Peak in Low-Frequency range, epoch (lf_peak_epoch)", "lf_peak_epoch", Group::Hrv, true, true, false},
        {"Peak in Low-Frequency range, total (lf_peak_total)", "lf_peak_total", Group::Hrv, true, false, false},
        {"Peak in High-Frequency range, epoch (hf_peak_epoch)", "hf_peak_epoch", Group::Hrv, true, true, false},
        {"Peak in High-Frequency range, total (hf_peak_total)", "hf_peak_total", Group::Hrv, true, false, false},
        {"Power of Very Low-Frequency range, epoch (vlf_power_epoch)", "vlf_power_epoch", Group::Hrv, true, true, false},
        {"Power of Very Low-Frequency range, total (vlf_power_total)", "vlf_power_total", Group::Hrv, true, false, false},
        {"Power of Low-Frequency range, epoch (lf_power_epoch)", "lf_power_epoch", Group::Hrv, true, true, false},
        {"Power of Low-Frequency range, total (lf_power_total)", "lf_power_total", Group::Hrv, true, false, false},
        {"Power of High-Frequency range, epoch (hf_power_epoch)", "hf_power_epoch", Group::Hrv, true, true, false},
        {"Power of High-Frequency range, total (hf_power_total)", "hf_power_total", Group::Hrv, true, false, false},
        {"Power of Very Low-Frequency range in %, epoch (vlf_power_prcnt_epoch)", "vlf_power_prcnt_epoch", Group::Hrv, true, true, false},
        {"Power of Very Low-Frequency range in %, total (vlf_power_prcnt_total)", "vlf_power_prcnt_total", Group::Hrv, true, false, false},
        {"Power of Low-Frequency range in %, epoch (lf_power_prcnt_epoch)", "lf_power_prcnt_epoch", Group::Hrv, true, true, false},
        {"Power of Low-Frequency range in %, total (lf_power_prcnt_total)", "lf_power_prcnt_total", Group::Hrv, true, false, false},
        {"Power of High-Frequency range in %, epoch (hf_power_prcnt_epoch)", "hf_power_prcnt_epoch", Group::Hrv, true, true, false},
        {"Power of High-Frequency range in %, total (hf_power_prcnt_total)", "hf_power_prcnt_total", Group::Hrv, true, false, false},
        {"Rate of LF to HF in %, epoch (lf_div_hf_prcnt_epoch)", "lf_div_hf_prcnt_epoch", Group::Hrv, true, true, false},
        {"Rate of LF to HF in %, total (lf_div_hf_prcnt_total)", "lf_div_hf_prcnt_total", Group::Hrv, true, false, false},
        {"Power of Low-Frequency range in normal units, epoch (hf_power_nu_epoch)", "hf_power_nu_epoch", Group::Hrv, true, true, false},
        {"Power of Low-Frequency range in normal units, total (hf_power_nu_total)", "hf_power_nu_total", Group::Hrv, true, false, false},
        {"Yaw", "yaw", Group::Camera, true, true, false},
        {"Pitch", "pitch", Group::Camera, true, false, false},
        {"Roll", "roll", Group::Camera, true, true, false},
        {"Camera HR (heart rate)", "hr_cam", Group::Camera, true, false, false},
        {"Brow raised left", "brow_raised_left", Group::Camera, true, true, false},
        {"Brow raised right", "brow_raised_right", Group::Camera, true, false, false},
        {"Brow lowered left", "brow_lowered_left", Group::Camera, true, true, false},
        {"Brow lowered right", "brow_lowered_right", Group::Camera, true, false, false},
        {"Smile", "smile", Group::Camera, true, true, false},
        {"Kiss", "kiss", Group::Camera, true, false, false},
        {"Mouth open", "mouth_open", Group::Camera, true, true, false},
        {"Eyes closed left", "eyes_closed_left", Group::Camera, true, false, false},
        {"Eyes closed right", "eyes_closed_right", Group::Camera, true, true, false},
        {"Eyes turn left", "eyes_turn_left", Group::Camera, true, false, false},
        {"Eyes turn right", "eyes_turn_right", Group::Camera, true, true, false},
        {"Eyes up", "eyes_up", Group::Camera, true, false, false},
        {"Eyes down", "eyes_down", Group::Camera, true, true, false},
        {"Tongue out", "tongue_out", Group::Camera, true, false, false},
        {"Puff right", "puff_right", Group::Camera, true, true, false},
        {"Puff left", "puff_left", Group::Camera, true, false, false},
};
}

// Filters the table in one pass. Only pres2, pres3, res and res2 carry the extended flag, which
// gives 79 - 4 = 75; adding or flagging an entry changes those counts. The four close the Raw
// group, so including them moves the Ibi, Hrv and Camera rows down by four: T1 has index 14
// without them and 18 with them. An index is therefore only meaningful together with the value of
// extended, while a key names the same row in both lists.
QVector<ExportChannels::Row> ExportChannels::rows(bool extended)
{
    // The copied rows hold label and key as pointers to string literals, which live as long as the
    // program, so the vector can outlive this call without owning any text.
    QVector<Row> result;
    for (const Row &row : allRows) {
        // A plain row passes in both modes, an extended one only on request, so the argument adds
        // rows and never removes any.
        if (!row.extended || extended)
            result.append(row);
    }
    return result;
}

// Chooses by the row's own flag. The flag is off for bpheg, co2, spo2 and the short Ibi codes such
// as T1 or V, whose labels therefore read the same in each interface language. The key plays no
// part here and does not change with the language.
QString ExportChannels::displayLabel(const Row &row)
{
    // The lookup gets the English label exactly as the table has it, so rewording a label also
    // changes the text to be translated. The other branch names UTF-8 explicitly, so a non-ASCII
    // label would survive.
    return row.translated ? trInterface(row.label) : QString::fromUtf8(row.label);
}
