// An image list of icons, owned.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "qorHandle.h"

class TQorImageList {
 public:
  bool Create(int width, int height, int initial = 4);
  int AddIcon(HICON icon);  // the list copies the icon; returns its index or -1
  // Loads an icon resource of this list's size from the module and adds it.
  int AddResourceIcon(HINSTANCE instance, int resourceId);
  int count() const { return list_ ? ImageList_GetImageCount(list_.get()) : 0; }
  HIMAGELIST handle() const { return list_.get(); }

 private:
  TQorImageListHandle list_;
  int width_ = 0;
  int height_ = 0;
};
