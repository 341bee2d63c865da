#pragma once

#include <QIcon>

namespace orvalis {

// The console's three image lists, drawn at run time so that the program
// ships no picture files. Indices are fixed by the roles other code gives
// them; an index outside a list gives a null icon.
namespace images {

// ImageList1: tool bar, state images of tree nodes and table rows.
inline constexpr int kStayOnTop = 0;
inline constexpr int kOpen = 1;
inline constexpr int kSave = 2;
inline constexpr int kNewGroup = 3;
inline constexpr int kNewObject = 4;
inline constexpr int kGroup = 5;       // siGroup
inline constexpr int kObject = 6;      // siObject
inline constexpr int kParentRow = 7;   // siParentRow
inline constexpr int kRemove = 8;
inline constexpr int kStart = 9;
inline constexpr int kStop = 10;
inline constexpr int kProject = 11;    // siProject, also the About command
inline constexpr int kGroupOpen = 12;  // siGroupOpen

// ImageList2: link images, activity icons and journal images.
inline constexpr int kLinkNone = 1;
inline constexpr int kLinkExternal = 2;
inline constexpr int kLinkInternal = 3;
inline constexpr int kLinkBoth = 4;
inline constexpr int kToObject = 5;
inline constexpr int kFromObject = 6;
inline constexpr int kInfo = 7;
inline constexpr int kError = 8;

QIcon List1(int index);
QIcon List2(int index);
QIcon List3(int index);

// The program's own icon (window, tray, About box).
QIcon ProgramIcon();

// Two images side by side, as a list row shows its state image and image.
QIcon Pair(int list1Index, int list2Index);

}  // namespace images
}  // namespace orvalis
