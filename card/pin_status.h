// Reading one PIN record (tries left and state) of the card's PIN application with SELECT, GET DATA, GET
// RESPONSE.
#pragma once

#include "pcsc_reader.h"

#include <optional>
#include <string>

namespace kalvo {

// The SELECT command of the PIN application for a card version, with the AID the known-card table gives it.
std::string SelectCommandFor(const std::string& cardVersion);

// Sends the SELECT of the version's PIN application; true on PC/SC success with status word 9000.
bool SelectCardApplication(const std::string& version, TPCSCReader& reader);

// Reads the record of keyReference ("11", "81", ...) over its own short shared connection. GET DATA may
// answer 61xx (the record is then fetched with GET RESPONSE) or the record itself with 9000. On success tries
// and state hold two upper-case hexadecimal digits each; a DF21 value too short to hold the state byte is a
// failed read. On failure tries is "0" and state is unchanged. cardVersion chooses the application, as
// SelectCardApplication does.
bool ReadPinStatus(TPCSCReader& reader, const std::string& cardVersion, const std::string& keyReference,
                   std::string& tries, std::string& state);

// The value of the first occurrence of tag in hexText (a plain text search, not aligned to bytes), with the
// one-byte length that follows it: ("DF2102AABB", "DF21") -> "AABB". Fewer characters when the text ends
// sooner. nullopt when the tag is absent or no complete two-digit hexadecimal length follows it.
std::optional<std::string> FindTagValue(const std::string& hexText, const std::string& tag);

// FindTagValue, with "" for a tag that is absent or has no readable length.
std::string GetTagValue(const std::string& hexText, const std::string& tag);

} // namespace kalvo
