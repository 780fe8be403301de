/*
 * Builds and copies settings records from the field table, reading and writing the two UTF-16
 * texts one unit at a time through relaxed atomics.
 */
#include "config/Config.h"

#include <cstring>

#include "config/ConfigFields.h"

namespace sn {

using detail::FieldRule;
using detail::kFields;

Config DefaultConfig() {
  Config c{};
  // The zeroed record leaves the filter file empty, and each table row stores its default.
  for (const FieldRule& f : kFields) c.*(f.field) = f.def;
  const char16_t def[] = SN_DEF_SLAVEMODULE;
  std::memcpy(c.SlaveModulePath, def, sizeof(def));
  return c;
}

void CopyConfig(Config& to, const Config& from) {
  for (const FieldRule& f : kFields) CfgSet(to.*(f.field), CfgGet(from.*(f.field)));
  // Going through local buffers keeps every unit an atomic read, then an atomic write.
  char16_t path[kSlavePathChars];
  GetSlavePath(from, path);
  SetSlavePath(to, path);
  char16_t file[kFilterFileChars];
  GetFilterFile(from, file);
  SetFilterFile(to, file);
}

namespace {

template <int N>
void GetText(const char16_t (&field)[N], char16_t* out) {
  for (int i = 0; i < N; ++i) out[i] = CfgGet(field[i]);
  // Terminates the copy even when the field's last unit is not zero.
  out[N - 1] = 0;
}

template <int N>
void SetText(char16_t (&field)[N], const char16_t* text) {
  int i = 0;
  // Stops at N - 1 units or the terminator; null text stores empty.
  for (; i < N - 1 && text && text[i]; ++i) CfgSet(field[i], text[i]);
  // Zeroes the rest, so "ab" leaves units 2..259 clear of older text.
  for (; i < N; ++i) CfgSet(field[i], char16_t{0});
}

}  // namespace

void GetSlavePath(const Config& c, char16_t* out) { GetText(c.SlaveModulePath, out); }
void SetSlavePath(Config& c, const char16_t* path) { SetText(c.SlaveModulePath, path); }
void GetFilterFile(const Config& c, char16_t* out) { GetText(c.HeadphonesFilterFile, out); }
void SetFilterFile(Config& c, const char16_t* path) { SetText(c.HeadphonesFilterFile, path); }

}  // namespace sn
