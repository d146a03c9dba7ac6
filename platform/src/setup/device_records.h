// Device-information records and driver nodes that setup makes, owns and frees.
#pragma once

#include "setup/inf_file.h"

#include <winplat/setup.h>

#include <cstring>
#include <string>
#include <string_view>

namespace winplat::setup {

// A zero-filled record with cbSize 648, remembered as setup's own.
DEVICE_INFO* NewRecord();
bool IsSetupRecord(const DEVICE_INFO* record);
// Frees a record of setup's with its driver and its driver-path atom.
void FreeRecord(DEVICE_INFO* record);

// What a driver node is made from.
struct DriverChoice {
  std::string description;
  std::string manufacturer;
  std::string section;
  std::string hardware_id;
  std::string inf_path;  // full path
};

// Gives the record a driver node it owns (freeing one it owned before) and
// the INF directory as its driver-path atom. False if the texts do not fit
// or no atom can be had.
bool SelectDriver(DEVICE_INFO* record, const DriverChoice& choice);

// The model of an INF for a hardware ID (ignoring case; empty: the first
// model), found through [Manufacturer]; false if there is none.
bool FindModel(const InfFile& inf, std::string_view hardware_id, DriverChoice& choice);

// Copies text into a fixed field, cut to fit; fields are always terminated.
template <std::size_t N>
void CopyCut(char (&field)[N], std::string_view text) {
  std::size_t size = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), size);
  field[size] = '\0';
}

// A fixed field's text (up to its terminator or its end).
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace winplat::setup
