// Measuring the items of a Qt item view, for the peers that keep a view as wide as what it lists.
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace vclqt {

// The width the view's delegate asks for the widest item of `column` among the rows under the
// view's root: every row, not only those on show, each whole (not elided), in the view's font and
// at its icon size (iconWhenUnset when the view sets none). 0 without a model, a delegate or rows.
inline int WidestItemWidth(const QAbstractItemView& view, int column, QSize iconWhenUnset) {
    const QAbstractItemModel* model = view.model();
    QAbstractItemDelegate* delegate = view.itemDelegate();
    if (!model || !delegate) return 0;
    QStyleOptionViewItem opt;
    opt.initFrom(&view);
    opt.font = view.font();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.textElideMode = Qt::ElideNone;
    opt.decorationSize = view.iconSize().isValid() ? view.iconSize() : iconWhenUnset;
    int widest = 0;
    for (int i = 0; i < model->rowCount(view.rootIndex()); ++i)
        widest = std::max(widest, delegate->sizeHint(opt, model->index(i, column, view.rootIndex())).width());
    return widest;
}

} // namespace vclqt
