/*
 * Gives every CursorView the open-hand pointer as soon as it is built.
 */
#include "notify/cursor_view.h"

namespace notify {

CursorView::CursorView(QWidget* parent) : QWidget(parent) { setCursor(Qt::OpenHandCursor); }

}  // namespace notify
