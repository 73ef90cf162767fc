#pragma once

class QAbstractScrollArea;

// Inside a scrolling column the sliders take the mouse wheel only while they have the keyboard focus; otherwise
// the wheel scrolls the column, so that a slider passing under the pointer keeps its value.
void wheelScrollsColumnOverSliders(QAbstractScrollArea *column);
