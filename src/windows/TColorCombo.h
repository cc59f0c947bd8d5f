// A colour combo: named colours with a swatch each; a colour outside the list
// is shown as its own "#AARRGGBB" entry so every stored colour can be shown.
#pragma once

#include <QComboBox>
#include <cstdint>

namespace vantelo {

class TColorCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TColorCombo(QWidget* parent = nullptr);

    void SetColor(uint32_t argb);
    uint32_t Color() const;

signals:
    // The user (or SetColor) picked another colour.
    void ColorChanged(uint32_t argb);

private:
    int AddColor(const QString& name, uint32_t argb);
};

}  // namespace vantelo
