// The desktop's lists drop their selection when the right button is pressed on no row, before
// the context menu of that press opens; Qt's item views do so only on the release, after the menu
// opened for the rows still selected.
#pragma once

class QAbstractItemView;

// Makes a right press on no row of `view` clear its selection at once, so that the context menu
// the press opens is the view's own (or none) and not the menu of the rows selected before.
void ClearSelectionOnRightPressOffRows(QAbstractItemView* view);
