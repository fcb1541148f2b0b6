#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

namespace Korvale {

// A captioned control at its fixed place, named for the tests and tools that find it.
template <typename Control>
Control *makeControl(QWidget *parent, const QString &name, const QString &text, QRect geometry)
{
    auto *control = new Control(text, parent);
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

} // namespace Korvale
