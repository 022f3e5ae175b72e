// Long lists (the drive cards, the firmware banners) build their widgets over
// several turns of the event loop so that no turn holds the window up. All
// the lists that build in one turn share one budget: a list asks `mayBuild()`
// before each widget it makes while spreading its work, and calls `built()`
// after it. The first widget of a turn is always allowed, so building goes
// on whatever else the turn ran; after it, building goes on while the
// building of this turn has lasted less than the budget. A list that finds
// the budget spent makes nothing and tries again on the next turn.
#pragma once

namespace kit::turnBudget {

// Milliseconds of building one turn may hold after its first widget.
inline constexpr int kBudgetMs = 3;

bool mayBuild();
void built();

}  // namespace kit::turnBudget
