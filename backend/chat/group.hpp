// A conversation among several of one owner's Zorvs, held in memory while it
// is in use: who takes part, every turn so far and who speaks next.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zorvs::backend::chat {

// After this many Zorv turns a conversation has no further turn; only an
// answer to the owner's own message goes past it.
inline constexpr int kMaxGroupTurns = 40;
// The Zorvs talk among themselves this many turns after the owner's last
// message (the answer to it included), then wait for the owner to speak again.
inline constexpr int kTurnsPerOwnerMessage = 6;

struct GroupSpeaker {
    std::string id;
    std::string name;
};

// The participant other than `current` whom the message names, if any.
std::optional<std::size_t> addressed_speaker(const std::vector<GroupSpeaker>& participants, std::size_t current,
                                             const std::string& message);

// Who speaks after `current`: a participant the message addresses by name
// (not the speaker itself), else the next one in order.
std::size_t choose_next_speaker(const std::vector<GroupSpeaker>& participants, std::size_t current,
                                const std::string& message);

}  // namespace zorvs::backend::chat
