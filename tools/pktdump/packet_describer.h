// Names the fields of each packet word of a log, following the stream the way the stack takes it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

namespace pktdump {

// Whether word packets are told apart as vectors, second vector words and message words.
enum class Roles : std::uint8_t { Follow, Ignore };

// Describes packet words one after another. With Roles::Follow it keeps, per phase, the address
// run that the stack keeps (vectors expected, the addresses awaiting their vector, a pending
// second vector word), so a word packet is shown as what the stack will take it for. One thread.
class PacketDescriber {
 public:
  explicit PacketDescriber(Roles roles = Roles::Follow) : m_roles(roles) {}

  // One line without index: "7F808014  status  status=0x8014 end-of-frame frame=0 valid".
  std::string Describe(std::uint32_t word);

 private:
  struct Awaiting {
    std::uint8_t vector_word;
    bool long_address;
  };
  struct PhaseRun {
    bool run_open = false;
    unsigned vectors_expected = 0;
    std::deque<Awaiting> awaiting;
    bool second_pending = false;
  };

  std::string Address(std::uint32_t word, PhaseRun& run);
  std::string Word(std::uint32_t word, PhaseRun& run);

  Roles m_roles;
  std::array<PhaseRun, 4> m_phases;
};

// The fields of a vector word's information bits ("alphanumeric start=8 length=2").
std::string DescribeVector(std::uint32_t info);

}  // namespace pktdump
