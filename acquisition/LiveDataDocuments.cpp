/*
 * Writes the live-data feed's JSON by appending text straight to a byte array. A message is a
 * fixed header, one or more elements and a closing "]}"; the single-entry messages and the
 * snapshot share the same element writers, so an entry reads the same in both. Within an element,
 * a small helper places the braces, commas and quotes, while two number writers supply the digits.
 * Because the text is built in call order, the order of the calls is the order of the keys.
 */
#include "acquisition/LiveDataDocuments.h"

#include <charconv>
#include <cmath>

namespace {

// Kind-5 channel offsets; RESP2 is unaligned.
constexpr int kKind5Bvp = 0;
constexpr int kKind5Gsr = 4;
constexpr int kKind5Temp = 8;
constexpr int kKind5Resp1 = 12;
constexpr int kKind5Resp2 = 17;
constexpr int kKind5Bpheg = 22;
constexpr int kKind5Pressure1 = 24;
constexpr int kKind5Pressure2 = 26;
// The one kind-5 field read with u8At(); the others go through u16At().
constexpr int kKind5Spo2 = 28;

// Ends inside the opening quote of the srl value, which kValues closes. Whoever calls
// appendHeader() must add the final "]}" after the elements.
const char kHeader[] = "{\"err\":\"0\",\"err_msg\":\"\",\"srl\":\"";
const char kValues[] = "\",\"values\":[";

void appendHeader(QByteArray& out, std::int32_t srl)
{
    out.append(kHeader);
    LiveDataDocuments::appendInteger(out, srl);
    out.append(kValues);
}

// One "key":"value" pair; the first pair of an element opens it.
class Element {
public:
    // The opening brace is written here and the closing one by the destructor. The writers below
    // use an unnamed Element, which lives until the end of the whole chained statement, so the
    // brace follows the last pair.
    explicit Element(QByteArray& out) : m_out(out) { m_out.append('{'); }
    ~Element() { m_out.append('}'); }
    // A copy would write a second closing brace when destroyed.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    Element& integer(const char* key, std::int64_t value)
    {
        open(key);
        LiveDataDocuments::appendInteger(m_out, value);
        m_out.append('"');
        return *this;
    }
    Element& decimal(const char* key, float value)
    {
        open(key);
        LiveDataDocuments::appendTwoDecimals(m_out, static_cast<double>(value));
        m_out.append('"');
        return *this;
    }

private:
    // Leaves the value's quote open for the caller to close: "tmr" with 7 and then "bv" with 3
    // become {"tmr":"7","bv":"3". The key is not escaped, so it must hold no quote or backslash.
    void open(const char* key)
    {
        if (!m_first)
            m_out.append(',');
        m_first = false;
        m_out.append('"');
        m_out.append(key);
        m_out.append("\":\"");
    }

    QByteArray& m_out;
    bool m_first = true;
};

// 'first' is shared by successive calls, so the comma between two queues is right even when some
// are empty. With 8 entries and a limit of 6, indexes 2 to 7 are written.
template <typename Entry, typename Append>
void appendNewest(QByteArray& out, const std::deque<Entry>& queue, bool& first, Append append)
{
    const std::size_t take = std::min<std::size_t>(queue.size(), LiveDataDocuments::snapshotEntriesPerKind);
    for (std::size_t i = queue.size() - take; i < queue.size(); ++i) {
        if (!first)
            out.append(',');
        first = false;
        append(out, queue[i]);
    }
}

}

void LiveDataDocuments::appendInteger(QByteArray& out, std::int64_t value)
{
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot fail
    // and its error code is not looked at. The buffer is not zero-terminated; the length comes
    // from the returned pointer.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<int>(result.ptr - buffer));
}

void LiveDataDocuments::appendTwoDecimals(QByteArray& out, double value)
{
    // Handled before the conversion, because std::to_chars would spell these values "nan" and
    // "inf".
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    // A float widened to double needs at most 39 integer digits.
    char buffer[64];
    // Rounds the exact binary value, so 2.675 gives 2.67, and a small negative such as -0.001
    // keeps its sign as -0.00.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // Reached only by doubles far beyond the float range: 1e70 has 71 integer digits, does not fit
    // and is written as Infinity.
    if (result.ec != std::errc()) {
        out.append(value < 0 ? "-Infinity" : "Infinity");
        return;
    }
    out.append(buffer, static_cast<int>(result.ptr - buffer));
}

// Keys follow the feed's order, not the payload's: tmp is read at offset 4 but written after re2
// from offset 8, and co2 at 22 comes before rs1 at 18. Sorting the calls by offset would change
// the text clients receive.
void LiveDataDocuments::appendKind4Element(QByteArray& out, const PacketEntry& entry)
{
    const DevicePacket& p = entry.payload;
    Element(out)
        .integer("tmr", entry.tmr)
        .integer("bv", p.u16At(0))
        .integer("gs", p.u16At(2))
        .integer("re", p.u16At(6))
        .integer("re2", p.u16At(8))
        .integer("tmp", p.u16At(4))
        .integer("bpH", p.u16At(10))
        .integer("pr", p.u16At(12))
        .integer("pr2", p.u16At(14))
        .integer("pr3", p.u16At(16))
        .integer("co2", p.u16At(22))
        .integer("rs1", p.u16At(18))
        .integer("rs2", p.u16At(20));
}

// Starts with the same keys as a kind-4 element up to pr2, but reads them at this kind's own
// offsets and ends with sp2 in place of pr3, co2, rs1 and rs2.
void LiveDataDocuments::appendKind5Element(QByteArray& out, const PacketEntry& entry)
{
    const DevicePacket& p = entry.payload;
    Element(out)
        .integer("tmr", entry.tmr)
        .integer("bv", p.u16At(kKind5Bvp))
        .integer("gs", p.u16At(kKind5Gsr))
        .integer("re", p.u16At(kKind5Resp1))
        .integer("re2", p.u16At(kKind5Resp2))
        .integer("tmp", p.u16At(kKind5Temp))
        .integer("bpH", p.u16At(kKind5Bpheg))
        .integer("pr", p.u16At(kKind5Pressure1))
        .integer("pr2", p.u16At(kKind5Pressure2))
        .integer("sp2", p.u8At(kKind5Spo2));
}

// Parsers that keep the last of two equal keys, as JSON.parse does, see the band power under the
// repeated ones: h_p_t yields hfPowerTotal, not hfPeakTotal. Swapping the two calls would silently
// change what such a client reads.
void LiveDataDocuments::appendHrvElement(QByteArray& out, const HrvEntry& entry)
{
    const HrvRecord& r = entry.record;
    const PulseStatistics& s = r.stats;
    // Four keys repeat: the second h_p_t, l_p_t, v_p_e and v_p_t carry band powers.
    Element(out)
        .integer("tmr", entry.tmr)
        .decimal("h_p_e", s.hfPeakEpoch)
        .decimal("h_p_t", s.hfPeakTotal)
        .decimal("h_po_e", s.hfPowerEpoch)
        .decimal("h_p_nu_e", s.hfPowerNuEpoch)
        .decimal("h_p_nu_t", s.hfPowerNuTotal)
        .decimal("h_p_p_e", s.hfPowerPrcntEpoch)
        .decimal("h_p_p_t", s.hfPowerPrcntTotal)
        .decimal("h_p_t", s.hfPowerTotal)
        .integer("hr", r.hr)
        .decimal("l_d_hf_p_e", s.lfDivHfPrcntEpoch)
        .decimal("l_d_hf_p_t", s.lfDivHfPrcntTotal)
        .decimal("l_p_e", s.lfPeakEpoch)
        .decimal("l_p_t", s.lfPeakTotal)
        .decimal("l_po_e", s.lfPowerEpoch)
        .decimal("l_p_nu_e", s.lfPowerNuEpoch)
        .decimal("l_p_nu_t", s.lfPowerNuTotal)
        .decimal("l_p_p_e", s.lfPowerPrcntEpoch)
        .decimal("l_p_p_t", s.lfPowerPrcntTotal)
        .decimal("l_p_t", s.lfPowerTotal)
        .decimal("m_r_e", s.meanRrEpoch)
        .decimal("m_r_t", s.meanRrTotal)
        .integer("n50_e", s.nn50Epoch)
        .integer("n50_t", s.nn50Total)
        .integer("p1", r.p1)
        .integer("p1_d", r.p1_d)
        .integer("p1_p", r.p1_p)
        .integer("p2", r.p2)
        .decimal("rm_e", s.rmssdEpoch)
        .decimal("rm_t", s.rmssdTotal)
        .integer("s", r.s)
        .decimal("sd_e", s.sdnnEpoch)
        .decimal("sd_t", s.sdnnTotal)
        .integer("sp2", r.spo2)
        .integer("t1", r.t1)
        .integer("t2", r.t2)
        .integer("t3", r.t3)
        .integer("t4", r.t4)
        .integer("v", r.v)
        .decimal("v_p_e", s.vlfPeakEpoch)
        .decimal("v_p_t", s.vlfPeakTotal)
        .decimal("v_p_e", s.vlfPowerEpoch)
        .decimal("v_p_p_e", s.vlfPowerPrcntEpoch)
        .decimal("v_p_t", s.vlfPowerTotal);
}

void LiveDataDocuments::appendBasicElement(QByteArray& out, const BasicEntry& entry)
{
    Element(out)
        .integer("tmr", entry.tmr)
        .integer("bv", entry.bv)
        .integer("gs", entry.gs)
        .integer("re", entry.re)
        .integer("re2", entry.re2)
        .integer("tmp", entry.tmp);
}

QByteArray LiveDataDocuments::kind4Message(std::int32_t srl, const PacketEntry& entry)
{
    QByteArray out;
    // Only spares reallocations; a longer text still grows the array.
    out.reserve(256);
    appendHeader(out, srl);
    appendKind4Element(out, entry);
    out.append("]}");
    return out;
}

QByteArray LiveDataDocuments::kind5Message(std::int32_t srl, const PacketEntry& entry)
{
    QByteArray out;
    out.reserve(256);
    appendHeader(out, srl);
    appendKind5Element(out, entry);
    out.append("]}");
    return out;
}

QByteArray LiveDataDocuments::hrvMessage(std::int32_t srl, const HrvEntry& entry)
{
    QByteArray out;
    out.reserve(1024);
    appendHeader(out, srl);
    appendHrvElement(out, entry);
    out.append("]}");
    return out;
}

// Holds at most 24 elements, six from each queue, and with all queues empty the list is simply [].
// No element names its kind, so a reader can tell them apart only by their keys and position.
QByteArray LiveDataDocuments::snapshot(std::int32_t srl, const std::deque<BasicEntry>& basic,
                                       const std::deque<HrvEntry>& hrv, const std::deque<PacketEntry>& kind5,
                                       const std::deque<PacketEntry>& kind4)
{
    QByteArray out;
    out.reserve(8192);
    appendHeader(out, srl);
    bool first = true;
    appendNewest(out, basic, first, &LiveDataDocuments::appendBasicElement);
    appendNewest(out, hrv, first, &LiveDataDocuments::appendHrvElement);
    appendNewest(out, kind5, first, &LiveDataDocuments::appendKind5Element);
    appendNewest(out, kind4, first, &LiveDataDocuments::appendKind4Element);
    out.append("]}");
    return out;
}
