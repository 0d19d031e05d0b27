// The sort mark of the list headers. Qt passes ascending order to the style as "sort down", and
// the usual styles draw that as an arrow pointing down; the lists of this program show ascending
// order with the arrow pointing up, as the desktop's file managers do.
#pragma once

class QHeaderView;

// Draws the header's sort mark pointing up for ascending order and down for descending.
void PointSortArrowUpForAscending(QHeaderView* header);
