// A colour picker button: shows its colour and opens a colour dialog on click.
#pragma once

#include <QColor>
#include <QPushButton>

namespace vantelo {

class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

signals:
    void colorChanged(const QColor& color);

private:
    void pick();
    QColor color_{Qt::black};
};

}  // namespace vantelo
