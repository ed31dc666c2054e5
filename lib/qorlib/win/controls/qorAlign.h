// Alignment of child windows inside their parent: a child aligned to the top
// or the bottom keeps its height and takes the parent's width, stacked in
// the order of their current top positions; a client-aligned child fills
// what remains. Children without an alignment are left where they are.
#pragma once

#include <windows.h>

enum TQorAlign { alNone = 0, alTop = 1, alBottom = 2, alClient = 3 };

// Stores the alignment with the window (alNone removes it).
void QorSetAlign(HWND wnd, TQorAlign align);
TQorAlign QorGetAlign(HWND wnd);

// Places the visible aligned children of parent in its client area. False
// (and nothing moved) when no child of parent has an alignment.
bool QorAlignChildren(HWND parent);
