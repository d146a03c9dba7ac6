// ReceiverPanel: keeping the receiver's recent history and writing it as a JSON document of fields, plots, a log and a table.
#include "ui/receiver_panel.h"

#include "core/status_codes.h"

#include <winplat/time.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace recvdev {

namespace {

constexpr DWORD kKeepMs = (ReceiverPanel::kHistorySeconds + 60) * 1000;
constexpr std::size_t kMaxSamples = 4096;  // a second apart, or closer if snapshots come faster
constexpr DWORD kPhaseInterval = 5;        // seconds a point of the phase plots spans
constexpr std::size_t kMaxTextChars = 512;

// The log lines that explain the link's state.
constexpr const char* kLinkWords[] = {"WARNING: ", "ERROR: ", "Fatal", "Link",     "Cable",
                                      "Carrier",   "Detect", "Firmware", "Status change", "Reset"};

std::string Clock() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char text[24];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.wHour % 24u, t.wMinute % 60u, t.wSecond % 60u);
  return text;
}

// A small JSON writer; bytes above 0x7F are read as Latin-1 so that any
// message text makes valid UTF-8.
class Json {
 public:
  Json& Raw(const char* text) {
    Comma();
    m_out += text;
    return *this;
  }
  Json& String(const std::string& text) {
    Comma();
    m_out += '"';
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        m_out += '\\';
        m_out += static_cast<char>(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        m_out += escaped;
      } else {
        m_out += static_cast<char>(c);
      }
    }
    m_out += '"';
    return *this;
  }
  Json& Number(double value) {
    Comma();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    // Trailing zeros off: 93.00 -> 93.
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    m_out += s;
    return *this;
  }
  Json& Optional(std::optional<double> value) { return value ? Number(*value) : Raw("null"); }
  Json& Key(const char* key) {
    String(key);
    m_out += ':';
    m_fresh = true;
    return *this;
  }
  Json& Open(char bracket) {
    Comma();
    m_out += bracket;
    m_fresh = true;
    return *this;
  }
  Json& Close(char bracket) {
    m_out += bracket;
    m_fresh = false;
    return *this;
  }
  Json& Field(const char* key, const std::string& value) { return Key(key).String(value); }
  std::string Take() { return std::move(m_out); }

 private:
  void Comma() {
    if (!m_fresh && !m_out.empty()) m_out += ',';
    m_fresh = false;
  }
  std::string m_out;
  bool m_fresh = true;
};

void FieldRow(Json& j, const char* label, const std::string& value, const char* level = nullptr) {
  j.Open('{').Field("label", label).Field("value", value);
  if (level) j.Field("level", level);
  j.Close('}');
}

std::string Decimal(DWORD value) { return std::to_string(static_cast<unsigned long>(value)); }

// Seconds back from `now` of a point that ends `index` points of
// `interval` seconds before now, as a tick age in milliseconds.
DWORD PointAge(std::size_t points, std::size_t index, DWORD interval) {
  return static_cast<DWORD>((points - 1 - index) * interval * 1000);
}

// The newest sample at or before `age` ms ago, or null.
template <typename Sample>
const Sample* At(const std::deque<Sample>& samples, DWORD now, DWORD age) {
  const Sample* found = nullptr;
  for (const Sample& sample : samples) {
    if (now - sample.tick < age) break;
    found = &sample;
  }
  return found;
}

// One value a point from the samples at its start and its end, so that
// snapshots close together (the status window's and the panel's own) make
// no spikes.
template <typename Sample, typename Value>
std::vector<std::optional<double>> Rates(const std::deque<Sample>& samples, DWORD now, std::size_t points,
                                         DWORD interval, Value value) {
  std::vector<std::optional<double>> out(points);
  for (std::size_t p = 0; p < points; ++p) {
    const Sample* start = At(samples, now, PointAge(points, p, interval) + interval * 1000);
    const Sample* end = At(samples, now, PointAge(points, p, interval));
    if (start && end && end->tick != start->tick) out[p] = value(*start, *end);
  }
  return out;
}

}  // namespace

void ReceiverPanel::RecordLinkChange(const std::string& state) {
  if (state == m_last_state) return;
  m_last_state = state;
  std::lock_guard lock(m_link_mutex);
  m_link.push_back(Clock() + "  State: " + state);
  while (m_link.size() > kLinkRows) m_link.pop_front();
}

void ReceiverPanel::RecordLogLine(const char* text) {
  if (!text) return;
  bool wanted = false;
  for (const char* word : kLinkWords) wanted = wanted || std::strstr(text, word) != nullptr;
  if (!wanted) return;
  std::string line = Clock() + "  " + text;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::lock_guard lock(m_link_mutex);
  m_link.push_back(std::move(line));
  while (m_link.size() > kLinkRows) m_link.pop_front();
}

void ReceiverPanel::RecordMessage(const BYTE* text, const tagWIRELESS_MESSINFO& info) {
  MessageRow row;
  row.time = Clock();
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%06lX/%06lX", static_cast<unsigned long>(info.source_primary),
                static_cast<unsigned long>(info.source_secondary));
  row.source = buffer;
  row.kind = info.kind == 1 ? "Numeric" : info.kind == 2 ? "Alphanumeric" : "Other";
  row.errors = info.error_indicator == 0xFFFF ? "Incomplete" : Decimal(info.error_indicator);
  if (text) {
    const std::size_t length = info.length < kMaxTextChars ? info.length : kMaxTextChars;
    const void* end = std::memchr(text, '\0', length);
    row.text.assign(reinterpret_cast<const char*>(text),
                    end ? static_cast<const BYTE*>(end) - text : static_cast<std::ptrdiff_t>(length));
  }
  m_messages.push_back(std::move(row));
  while (m_messages.size() > kMessageRows) m_messages.pop_front();
}

namespace {

template <typename Sample>
void Keep(std::deque<Sample>& samples, const Sample& sample) {
  if (!samples.empty() && samples.back().tick == sample.tick) samples.pop_back();
  samples.push_back(sample);
  while (samples.size() > kMaxSamples || sample.tick - samples.front().tick > kKeepMs) samples.pop_front();
}

}  // namespace

void ReceiverPanel::RecordPhase(DWORD tick, const PhaseCounters& counters) { Keep(m_phase, PhaseSample{tick, counters}); }

void ReceiverPanel::RecordPackets(DWORD tick, const PacketCounters& counters) {
  Keep(m_packets, PacketSample{tick, counters});
}

std::string ReceiverPanel::Document(DWORD now, const LinkView& link) const {
  Json j;
  j.Open('{').Field("title", "Receiver").Key("sections").Open('[');

  const auto level = [&](DWORD flag) { return (link.flags & flag) ? "error" : "ok"; };
  const bool problem =
      link.flags & (StatusFlagCableDisconnected | StatusFlagHardwareSilent | StatusFlagNoCarrier);
  j.Open('{').Field("type", "fields").Field("title", "Link").Key("fields").Open('[');
  FieldRow(j, "State", link.state, problem ? "error" : (link.flags & StatusFlagNotActivated) ? "warn" : "ok");
  FieldRow(j, "Cable", link.cable, level(StatusFlagCableDisconnected));
  FieldRow(j, "Hardware", link.hardware, level(StatusFlagHardwareSilent));
  FieldRow(j, "Network", link.network, level(StatusFlagNoCarrier));
  FieldRow(j, "Network Time", link.network_time);
  FieldRow(j, "Signal", link.signal, (link.flags & StatusFlagWeakSignal) ? "warn" : nullptr);
  FieldRow(j, "Signal Strength", link.strength);
  FieldRow(j, "Data Packets", link.samples);
  // Over the last few seconds, which several snapshots span.
  std::string rate = "-";
  const PhaseSample* a = At(m_phase, now, kPhaseInterval * 1000);
  if (a && !m_phase.empty() && m_phase.back().tick != a->tick) {
    const PhaseSample& b = m_phase.back();
    const DWORD a_all = a->counters.values[kPhaseAll];
    const DWORD b_all = b.counters.values[kPhaseAll];
    if (b_all >= a_all)
      rate = std::to_string(static_cast<unsigned long>((b_all - a_all) * 1000.0 / (b.tick - a->tick) + 0.5));
  }
  FieldRow(j, "Packets per Second", rate);
  FieldRow(j, "Stack Resets", Decimal(link.stack_resets));
  j.Close(']').Close('}');

  {
    std::lock_guard lock(m_link_mutex);
    j.Open('{').Field("type", "log").Field("title", "Link History").Key("lines").Open('[');
    for (const std::string& line : m_link) j.String(line);
    j.Close(']').Close('}');
  }

  const auto plot = [&](const char* title, const char* unit, std::optional<double> max, DWORD interval,
                        const std::vector<std::pair<std::string, std::vector<std::optional<double>>>>& series) {
    j.Open('{').Field("type", "plot").Field("title", title).Field("unit", unit).Key("min").Number(0);
    if (max) j.Key("max").Number(*max);
    j.Key("interval").Number(interval).Key("series").Open('[');
    for (const auto& [name, values] : series) {
      j.Open('{').Field("name", name).Key("values").Open('[');
      for (const auto& v : values) j.Optional(v);
      j.Close(']').Close('}');
    }
    j.Close(']').Close('}');
  };

  // The quality a second: the last snapshot at or before each second.
  std::vector<std::optional<double>> quality(kHistorySeconds);
  for (std::size_t p = 0, i = 0; p < kHistorySeconds; ++p) {
    const DWORD age = PointAge(kHistorySeconds, p, 1);
    while (i < m_packets.size() && now - m_packets[i].tick >= age) ++i;
    if (i == 0) continue;
    const PacketCounters& c = m_packets[i - 1].counters;
    if (c.values[kPacketSamples] != 0) quality[p] = c.values[kPacketQuality] / 100.0;
  }
  plot("Signal Quality, Last 10 Minutes", "%", 100.0, 1, {{"Quality", quality}});

  constexpr std::size_t kPhasePoints = kHistorySeconds / kPhaseInterval;
  std::vector<std::pair<std::string, std::vector<std::optional<double>>>> words, errors;
  for (std::size_t phase = 0; phase < 4; ++phase) {
    const std::string name = std::string("Phase ") + static_cast<char>('A' + phase);
    const std::size_t w = kPhaseWordsFirst + phase;
    const std::size_t e = kPhaseErrorsFirst + phase;
    words.emplace_back(name, Rates(m_phase, now, kPhasePoints, kPhaseInterval,
                                   [&](const PhaseSample& a, const PhaseSample& b) -> std::optional<double> {
                                     if (b.counters.values[w] < a.counters.values[w]) return std::nullopt;
                                     return (b.counters.values[w] - a.counters.values[w]) * 1000.0 / (b.tick - a.tick);
                                   }));
    errors.emplace_back(name, Rates(m_phase, now, kPhasePoints, kPhaseInterval,
                                    [&](const PhaseSample& a, const PhaseSample& b) -> std::optional<double> {
                                      const DWORD dw = b.counters.values[w] - a.counters.values[w];
                                      const DWORD de = b.counters.values[e] - a.counters.values[e];
                                      if (b.counters.values[w] < a.counters.values[w] ||
                                          b.counters.values[e] < a.counters.values[e] || dw == 0)
                                        return std::nullopt;
                                      return de * 100.0 / dw;
                                    }));
  }
  plot("Words per Second by Phase", "", std::nullopt, kPhaseInterval, words);
  plot("Word Errors by Phase", "%", std::nullopt, kPhaseInterval, errors);

  if (!m_phase.empty() || !m_packets.empty()) {
    const PhaseCounters phase = m_phase.empty() ? PhaseCounters{} : m_phase.back().counters;
    const PacketCounters packets = m_packets.empty() ? PacketCounters{} : m_packets.back().counters;
    j.Open('{').Field("type", "fields").Field("title", "Counters").Key("fields").Open('[');
    FieldRow(j, "Data Words", Decimal(phase.values[kPhaseAll]));
    FieldRow(j, "Status Words", Decimal(phase.values[kPhaseStatus]));
    FieldRow(j, "Block Info Words", Decimal(phase.values[kPhaseBlockInfo]));
    FieldRow(j, "Address Words", Decimal(phase.values[kPhaseAddress]));
    FieldRow(j, "Reserved Words", Decimal(phase.values[kPhaseReserved]));
    FieldRow(j, "Messages Delivered", Decimal(packets.values[kPacketDelivered]));
    FieldRow(j, "Good", Decimal(packets.values[kPacketGoodFirst]));
    FieldRow(j, "Reception Errors", Decimal(packets.values[kPacketGoodFirst + 1]));
    FieldRow(j, "Protocol Errors", Decimal(packets.values[kPacketGoodFirst + 2]));
    FieldRow(j, "Incomplete", Decimal(packets.values[kPacketGoodFirst + 3]));
    j.Close(']').Close('}');
  }

  j.Open('{').Field("type", "table").Field("title", "Last 50 Messages").Field("empty", "No messages yet");
  j.Key("columns").Open('[');
  j.Open('{').Field("name", "Time").Close('}');
  j.Open('{').Field("name", "Source").Close('}');
  j.Open('{').Field("name", "Kind").Close('}');
  j.Open('{').Field("name", "Errors").Field("align", "right").Close('}');
  j.Open('{').Field("name", "Text").Key("private").Raw("true").Close('}');
  j.Close(']').Key("rows").Open('[');
  for (auto row = m_messages.rbegin(); row != m_messages.rend(); ++row) {
    j.Open('[').String(row->time).String(row->source).String(row->kind).String(row->errors).String(row->text);
    j.Close(']');
  }
  j.Close(']').Close('}');

  j.Close(']').Close('}');
  return j.Take();
}

}  // namespace recvdev
