/*
 * Builds an image list of one fixed icon size and fills it from icon handles or from a module's
 * resources.
 */
#include "qorImageList.h"

bool TQorImageList::Create(int width, int height, int initial) {
  list_.reset(ImageList_Create(width, height, ILC_COLOR32 | ILC_MASK, initial, 4));
  width_ = width;
  height_ = height;
  return static_cast<bool>(list_);
}

int TQorImageList::AddIcon(HICON icon) {
  if (!list_ || !icon) return -1;
  return ImageList_AddIcon(list_.get(), icon);
}

int TQorImageList::AddResourceIcon(HINSTANCE instance, int resourceId) {
  // Loaded at the size given to Create; a failed load arrives in AddIcon as null and gives -1.
  TQorIcon icon(static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON, width_, height_, LR_DEFAULTCOLOR)));
  return AddIcon(icon.get());
}
