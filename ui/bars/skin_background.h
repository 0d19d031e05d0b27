// The skins: the built-in pictures of the start-up bundle painted behind the bars, the skin
// the user chose (kept in bits 0-7 of the "Status" setting), and CSkinBackground, the piece of
// a bar that paints the picture so that it runs on from the bar above.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

class QPainter;

// Rows of the skin table: 0 "blue" .. 5 "painting" are the bundle's pictures; 6 is no picture
// (the plain button-face colour).
inline constexpr int kSkinRowCount = 7;
inline constexpr int kNoSkinIndex = 6;
inline constexpr int kDefaultSkinIndex = 4;  // "silver"

struct SkinRow {
  int commandId;
  const char16_t* name;  // empty for the row without a picture
};
[[nodiscard]] const SkinRow& SkinTableRow(int index);
// The skin row of a skin command (32966 no skin, 32967..32972 the pictures, 33233 no skin);
// -1 for any other id.
[[nodiscard]] int SkinIndexOfCommand(int commandId);

// The skin in use, and its picture (null image for none or when the picture is damaged).
extern int g_skinIndex;
[[nodiscard]] const QImage& SkinPicture();
// Chooses the skin row (out-of-range rows mean no picture) and loads its picture.
void SelectSkin(int index);
// The skin kept in the "Status" setting (255 and unknown rows read as the default).
[[nodiscard]] int StoredSkinIndex();
void StoreSkinIndex(int index);
// The toolkit's button-face colour: the bars' colour without a picture.
[[nodiscard]] QColor ButtonFaceColour();

class CSkinBackground {
 public:
  explicit CSkinBackground(QWidget* owner, int imageSize = 16);

  void SetVerticalOffset(int offset) { verticalOffset_ = offset; }
  int VerticalOffset() const { return verticalOffset_; }
  void SetSecondWindow(QWidget* window) { secondWindow_ = window; }
  bool Failed() const { return failed_; }
  int ImageSize() const { return imageSize_; }

  // Takes the current skin picture; a missing one sets the failed flag (plain colour).
  void Reload();
  // Back to the plain colour; repaints.
  void Drop();
  // Paints the picture over (left, top)..(right, bottom) inclusive: tiled across, rows from the
  // vertical offset on, the last row repeated below the picture. True when the picture was
  // painted, false when the rectangle got the plain button-face colour.
  bool Paint(QPainter& painter, int left, int top, int right, int bottom) const;
  // The source row of bar row y (the last row of the picture once it runs out).
  [[nodiscard]] int SourceRow(int y) const;
  // Whether Paint lays the picture (not the plain colour) down.
  [[nodiscard]] bool PaintsPicture() const { return !failed_ && !picture_.isNull(); }
  // The colour of text on what Paint lays down: black on the picture, the palette's button text
  // on the palette's button face, so that a dark desktop never gets black on dark grey.
  [[nodiscard]] QColor TextColour() const;

 private:
  void Repaint();

  int verticalOffset_ = 0;
  QPointer<QWidget> owner_;
  int imageSize_;
  QPointer<QWidget> secondWindow_;
  bool failed_ = false;
  QImage picture_;
};
