// Work that would hold one turn of the event loop too long is spread over
// several turns: the drive list's cards, the firmware banners, the views'
// refreshes after a change, the scan's steps per drive. All of it shares one
// budget per turn: before each piece a worker asks `hasRoom()`, and after it
// calls `used()`. The first piece of a turn always has room, so work goes on
// whatever else the turn ran; after it, work goes on while the pieces of this
// turn have lasted less than the budget. A worker that finds no room leaves
// its next piece to a later turn.
#pragma once

namespace turnBudget {

// Milliseconds the pieces of one turn may take after its first piece.
inline constexpr int kBudgetMs = 3;

bool hasRoom();
void used();

}  // namespace turnBudget
