/*
 * Builds the configuration dialog as two tabs, the general options and the map-service page, and
 * moves values between it and the program's state. Each showing reloads every widget from the Exif
 * options and Form1 through FormShow. 保存 runs ButtonUpdateClick, which checks the map, tile and
 * service addresses first and writes everything back only when all pass, then accepts. キャンセル,
 * Escape and the close box reject and leave the stored values as they were. The global FormConfig
 * is cleared by the dialog it points to when that dialog is destroyed.
 */
#include "UnitConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "Exif.h"
#include "FieldDisplay.h"
#include "GeodotApplication.h"
#include "MapPage.h"
#include "Unit1.h"
#include "Named.h"

namespace {

// The default-location list: item index ↔ key. Item 0 stands for every key not listed.
const char* const kLocationKeys[] = {"", "Sapporo", "Sendai", "Tokyo", "Kyoto", "Honolulu",
                                     "Paris", "User"};

// A list whose text may also be typed; a typed text is a value, never a new item.
QComboBox* editableList(QWidget* parent, const char* name, const QStringList& items) {
    auto* box = named(new QComboBox(parent), name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    return box;
}

} // namespace

TFormConfig::TFormConfig(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FormConfig"));
    setWindowTitle(QStringLiteral("Configuration"));
    auto* general = named(new QWidget, "TabSheetGeneral");
    auto* layout = new QVBoxLayout(general);

    // FormShow and CB_AmbiguousClick enable ComboBoxTranscodeFm exactly when this box is checked.
    CB_Ambiguous = named(new QCheckBox(QStringLiteral(
                             "ASCII項目へのマルチバイト文字の書き込みを許可する (仕様違反)"), this),
                         "CB_Ambiguous");
    layout->addWidget(CB_Ambiguous);
    auto* codes = new QGridLayout;
    // The two lists offer different names: UNICODE only for writing, EUC only for reading. Any
    // typed name is kept as it stands, since FormShow and ButtonUpdateClick pass the text through
    // unchanged.
    ComboBoxTranscodeTo =
        editableList(this, "ComboBoxTranscodeTo", {"JIS", "UNICODE", "UTF8", "SJIS"});
    ComboBoxTranscodeFm = editableList(this, "ComboBoxTranscodeFm", {"JIS", "UTF8", "SJIS", "EUC"});
    auto* label1 = named(new QLabel(QStringLiteral("出力時のマルチバイト文字"), this), "Label1");
    auto* label2 = named(new QLabel(QStringLiteral("読込時のマルチバイト文字"), this), "Label2");
    auto* label3 = named(
        new QLabel(QStringLiteral("(ASCII項目にマルチバイト文字が書かれていたときの見なしコード)"), this),
        "Label3");
    label3->setWordWrap(true);
    codes->addWidget(label1, 0, 0);
    codes->addWidget(ComboBoxTranscodeTo, 0, 1);
    codes->addWidget(label2, 1, 0);
    codes->addWidget(ComboBoxTranscodeFm, 1, 1);
    // Spans both columns so the wrapped note takes the grid's full width under the two lists.
    codes->addWidget(label3, 2, 0, 1, 2);
    layout->addLayout(codes);

    CB_Essential = named(new QCheckBox(QStringLiteral("Exifを新規作成するとき、必須タグを出力する"), this),
                         "CB_Essential");
    CB_AfterEOI = named(new QCheckBox(QStringLiteral("EOI以降を出力する"), this), "CB_AfterEOI");
    CB_Timestamp = named(new QCheckBox(QStringLiteral("タイムスタンプをExifから取得"), this),
                         "CB_Timestamp");
    for (QCheckBox* box : {CB_Essential, CB_AfterEOI, CB_Timestamp})
        layout->addWidget(box);

    layout->addWidget(named(new QLabel(QStringLiteral("Open Street Map のURL"), this), "Label4"));
    EditOSMURL = named(new QComboBox(this), "EditOSMURL");
    EditOSMURL->setEditable(true);
    EditOSMURL->setInsertPolicy(QComboBox::NoInsert); // a typed address is a value, not an item
    // Only these two templates are items; FormShow sets the edit text, so a stored template that
    // is neither of them still shows and is saved back unchanged when not edited.
    EditOSMURL->addItems({QString::fromLatin1(kDefaultMapTemplate),
                          QString::fromLatin1(kWebMapTemplate)});
    layout->addWidget(EditOSMURL);
    auto* places = named(new QLabel(QStringLiteral("(%1=緯度、%2=経度、%3=ズーム。"
                                                   "%2e のように直後が 0〜9・A〜F のものは"
                                                   "そのまま)"),
                                    this),
                         "Label5");
    places->setWordWrap(true);
    layout->addWidget(places);
    auto* tiles = new QGridLayout;
    // Checked in ButtonUpdateClick: when not blank it must hold all of {z}, {x} and {y}.
    EditTileURL = named(new QLineEdit(this), "EditTileURL");
    EditTileAttribution = named(new QLineEdit(this), "EditTileAttribution");
    tiles->addWidget(named(new QLabel(QStringLiteral("地図画像のURL"), this), "LabelTileURL"), 0, 0);
    tiles->addWidget(EditTileURL, 0, 1);
    tiles->addWidget(named(new QLabel(QStringLiteral("({z}=ズーム、{x}・{y}=画像の位置)"), this),
                           "LabelTileURLNote"),
                     1, 1);
    tiles->addWidget(
        named(new QLabel(QStringLiteral("地図の著作権表示"), this), "LabelTileAttribution"), 2, 0);
    tiles->addWidget(EditTileAttribution, 2, 1);
    layout->addLayout(tiles);

    auto* place = new QHBoxLayout;
    place->addWidget(named(new QLabel(QStringLiteral("デフォルトの地図ロケーション"), this), "Label6"));
    // A choice among the places it lists, nothing typed.
    ComboBoxLocation = named(new QComboBox(this), "ComboBoxLocation");
    // The items follow kLocationKeys index for index; a new place has to be added at the same
    // position in both.
    ComboBoxLocation->addItems(
        {QStringLiteral("(なし)"), QStringLiteral("札幌"), QStringLiteral("仙台"),
         QStringLiteral("東京"), QStringLiteral("京都"), QStringLiteral("ホノルル、ハワイ"),
         QStringLiteral("パリ、フランス"), QStringLiteral("ユーザー定義")});
    place->addWidget(ComboBoxLocation, 1);
    layout->addLayout(place);

    auto* groups = new QHBoxLayout;
    auto* group1 = named(new QGroupBox(QStringLiteral("Exif 待避可能項目"), this), "GroupBox1");
    auto* column1 = new QVBoxLayout(group1);
    CB_Bak010E = named(new QCheckBox(QStringLiteral("画像タイトル"), group1), "CB_Bak010E");
    CB_Bak013B = named(new QCheckBox(QStringLiteral("アーティスト"), group1), "CB_Bak013B");
    CB_Bak8298 = named(new QCheckBox(QStringLiteral("著作権者"), group1), "CB_Bak8298");
    CB_Bak9286 = named(new QCheckBox(QStringLiteral("ユーザーコメント"), group1), "CB_Bak9286");
    CB_BakA430 = named(new QCheckBox(QStringLiteral("カメラ所有者名"), group1), "CB_BakA430");
    for (QCheckBox* box : {CB_Bak010E, CB_Bak013B, CB_Bak8298, CB_Bak9286, CB_BakA430})
        column1->addWidget(box);
    auto* group2 = named(new QGroupBox(QStringLiteral("GPS 待避可能項目"), this), "GroupBox2");
    auto* column2 = new QVBoxLayout(group2);
    CB_BakLatLon = named(new QCheckBox(QStringLiteral("緯度・経度"), group2), "CB_BakLatLon");
    CB_BakAlt = named(new QCheckBox(QStringLiteral("高度"), group2), "CB_BakAlt");
    CB_BakArea = named(new QCheckBox(QStringLiteral("測位地点の名称"), group2), "CB_BakArea");
    CB_BakCompass = named(new QCheckBox(QStringLiteral("方位"), group2), "CB_BakCompass");
    for (QCheckBox* box : {CB_BakLatLon, CB_BakAlt, CB_BakArea, CB_BakCompass})
        column2->addWidget(box);
    // Keeps the four GPS boxes at the top when the group beside it, with five boxes, makes the row
    // taller.
    column2->addStretch();
    groups->addWidget(group1);
    groups->addWidget(group2);
    layout->addLayout(groups);

    // pages_ and servicePage_ are kept so that ButtonUpdateClick can switch to the service page
    // when one of its addresses is refused.
    pages_ = named(new QTabWidget(this), "PageControlConfig");
    pages_->addTab(general, QStringLiteral("全般"));
    // Creates the service fields and the two place-name boxes, so it has to run before FormShow
    // fills them and before the size hint is taken.
    servicePage_ = buildServicePage();
    pages_->addTab(servicePage_, QStringLiteral("地図サービス"));
    auto* dialogLayout = new QVBoxLayout(this);
    dialogLayout->addWidget(pages_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ButtonCancel = named(new QPushButton(QStringLiteral("キャンセル"), this), "ButtonCancel");
    ButtonUpdate = named(new QPushButton(QStringLiteral("保存"), this), "ButtonUpdate");
    ButtonUpdate->setDefault(true); // Enter; Escape and the close box cancel
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonUpdate);
    dialogLayout->addLayout(buttons);

    // 466 × 520 as designed, and larger by what the rows of the map tiles and the pages' tabs
    // need.
    setFixedSize(std::max(466, sizeHint().width()), std::max(520, sizeHint().height()));

    // Each of the four boxes re-runs CB_AmbiguousClick, which reads only CB_Ambiguous, so the
    // read-code list follows that box whichever box changed.
    for (QCheckBox* box : {CB_Ambiguous, CB_Essential, CB_AfterEOI, CB_Timestamp})
        connect(box, &QCheckBox::toggled, this, Guarded([this] { CB_AmbiguousClick(); }));
    connect(ButtonUpdate, &QPushButton::clicked, this, Guarded([this] { ButtonUpdateClick(); }));
    connect(ButtonCancel, &QPushButton::clicked, this, Guarded([this] { ButtonCancelClick(); }));
    ShowValuesFromTheirStart(this);
}

// Builds the map-service tab: one labelled address field per service in a grid, a note under them,
// and the two place-name check boxes below the group.
QWidget* TFormConfig::buildServicePage() {
    auto* page = named(new QWidget, "TabSheetServices");
    auto* layout = new QVBoxLayout(page);
    auto* group = named(new QGroupBox(QStringLiteral("サービスのURL"), page), "GroupBoxServices");
    auto* grid = new QGridLayout(group);
    // A default-constructed ServiceAddresses holds the standard addresses quoted in the tool tips;
    // each Row's standard refers into it, so the rows must not outlive this function.
    const Places::ServiceAddresses defaults;
    struct Row {
        QLineEdit** edit;
        const char* name;
        QString caption;
        const std::string& standard;
    };
    // Each row names the member its field is stored in, so the loop assigns EditAddressSearchURL
    // and the other three through that pointer.
    const Row rows[] = {
        {&EditAddressSearchURL, "EditAddressSearchURL", QStringLiteral("住所検索"),
         defaults.addressSearch},
        {&EditReverseGeocoderURL, "EditReverseGeocoderURL", QStringLiteral("地名（国内）"),
         defaults.reverseGeocoder},
        {&EditElevationURL, "EditElevationURL", QStringLiteral("標高"), defaults.elevation},
        {&EditNominatimURL, "EditNominatimURL", QStringLiteral("Nominatim（海外）"),
         defaults.nominatim},
    };
    // r counts the rows placed: the four fields take rows 0 to 3 and the note goes in row 4.
    int r = 0;
    for (const Row& row : rows) {
        *row.edit = named(new QLineEdit(group), row.name);
        // An empty field says the service is off; the tool tip keeps the standard address, so
        // that it can be typed back.
        (*row.edit)->setPlaceholderText(QStringLiteral("（使わない）"));
        (*row.edit)->setToolTip(QStringLiteral("標準: %1\n空欄にするとこのサービスを使いません")
                                    .arg(QString::fromStdString(row.standard)));
        grid->addWidget(new QLabel(row.caption, group), r, 0);
        grid->addWidget(*row.edit, r, 1);
        ++r;
    }
    auto* note = named(new QLabel(QStringLiteral("空欄にしたサービスは使いません。"
                                                 "検索語や位置はプログラムが付け加えます。"),
                                  group),
                       "LabelServicesNote");
    note->setWordWrap(true);
    grid->addWidget(note, r, 0, 1, 2);
    layout->addWidget(group);

    CB_AutoPlaceName = named(
        new QCheckBox(QStringLiteral("位置が決まったら地名を自動で入れる"), page), "CB_AutoPlaceName");
    CB_AutoPlaceName->setToolTip(
        QStringLiteral("地図のクリックや GPS ログで位置を入れたとき、測位地点の名称を取得します"));
    CB_XmpPlaceFields =
        named(new QCheckBox(QStringLiteral("地名を XMP の地名欄（都道府県・市区町村・場所・国）にも書く"),
                            page),
              "CB_XmpPlaceFields");
    CB_XmpPlaceFields->setToolTip(
        QStringLiteral("ほかの写真ソフトが読む photoshop:State・City・Country、"
                       "Iptc4xmpCore:Location・CountryCode に書きます"));
    layout->addWidget(CB_AutoPlaceName);
    layout->addWidget(CB_XmpPlaceFields);
    layout->addStretch();
    return page;
}

// Only clears the global while it still points to this dialog, so destroying another instance
// leaves the registered one in place.
TFormConfig::~TFormConfig() {
    if (FormConfig == this)
        FormConfig = nullptr;
}

// The base handler runs first; FormShow then reloads every value each time the dialog is shown,
// not only the first time.
void TFormConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFormConfig::FormShow() {
    // Every value anew at each showing: edits abandoned with Cancel never come back.
    CB_Ambiguous->setChecked(Exif::Ambiguous);
    // Set directly as well as in CB_AmbiguousClick: setChecked emits toggled only when the state
    // changes, so when the box already held the stored value the list would otherwise keep its old
    // enabled state.
    ComboBoxTranscodeFm->setEnabled(CB_Ambiguous->isChecked());
    // setEditText shows the stored name even when it is not one of the list's items.
    ComboBoxTranscodeTo->setEditText(QString::fromStdString(Exif::TranscodeTo));
    ComboBoxTranscodeFm->setEditText(QString::fromStdString(Exif::TranscodeFm));
    CB_Essential->setChecked(Exif::Essential);
    CB_AfterEOI->setChecked(Exif::AfterEOI);
    CB_Timestamp->setChecked(Form1->TimestampOriginal);
    EditOSMURL->setEditText(Form1->OSM);
    EditTileURL->setText(Form1->TileURL);
    EditTileAttribution->setText(Form1->TileAttribution);
    const ServiceSettings& services = Form1->PlaceServiceSettings;
    EditAddressSearchURL->setText(QString::fromStdString(services.addresses.addressSearch));
    EditReverseGeocoderURL->setText(QString::fromStdString(services.addresses.reverseGeocoder));
    EditElevationURL->setText(QString::fromStdString(services.addresses.elevation));
    EditNominatimURL->setText(QString::fromStdString(services.addresses.nominatim));
    CB_AutoPlaceName->setChecked(services.autoPlaceName);
    CB_XmpPlaceFields->setChecked(services.xmpPlaceFields);
    CB_Bak010E->setChecked(Form1->Flag010E);
    CB_Bak013B->setChecked(Form1->Flag013B);
    CB_Bak8298->setChecked(Form1->Flag8298);
    CB_Bak9286->setChecked(Form1->Flag9286);
    CB_BakA430->setChecked(Form1->FlagA430);
    CB_BakLatLon->setChecked(Form1->Flag01);
    CB_BakAlt->setChecked(Form1->Flag05);
    CB_BakArea->setChecked(Form1->Flag1C);
    CB_BakCompass->setChecked(Form1->Flag10);
    // item stays 0, (なし), when DefPos matches no key; the search starts at 1, so item 0 is chosen
    // only when nothing else matches. Example: DefPos "Kyoto" matches index 4 and selects 京都.
    int item = 0;
    for (int i = 1; i < int(std::size(kLocationKeys)); ++i)
        if (Form1->DefPos == QLatin1String(kLocationKeys[i]))
            item = i;
    ComboBoxLocation->setCurrentIndex(item);
}

void TFormConfig::CB_AmbiguousClick() {
    ComboBoxTranscodeFm->setEnabled(CB_Ambiguous->isChecked());
}

// Three checks come first, each showing a warning, moving focus to the field and returning before
// anything is stored, so a refused save changes no value and the dialog stays open.
void TFormConfig::ButtonUpdateClick() {
    // The map shows the built-in page or a web page; another kind of address (a script, a
    // file) is refused here, with the dialog left open.
    const QString map = EditOSMURL->currentText();
    // The template is filled with 0, 0 and 1 through FormatStr before the check, so
    // IsMapPageAddress judges a complete address rather than one still holding its places.
    if (!IsMapPageAddress(QUrl(FormatStr(map, {QStringLiteral("0"), QStringLiteral("0"),
                                               QStringLiteral("1")})))) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("地図のURLは http://、https://、geodot:// の"
                                            "いずれかで始めてください。"));
        EditOSMURL->setFocus();
        return;
    }
    // A tile address without its three places would fetch one picture for every tile: said
    // here, with the dialog left open, rather than as a grey map later.
    const QString tiles = EditTileURL->text().trimmed();
    if (!tiles.isEmpty()) {
        for (const char* place : {"{z}", "{x}", "{y}"}) {
            if (!tiles.contains(QLatin1String(place))) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("地図画像のURLに %1 がありません。\n"
                                                    "{z}、{x}、{y} をすべて含めてください。")
                                         .arg(QLatin1String(place)));
                EditTileURL->setFocus();
                return;
            }
        }
    }
    // A service is asked over the web or not at all: another kind of address (a file, a
    // script) is refused, with its page shown and the dialog left open.
    for (QLineEdit* field :
         {EditAddressSearchURL, EditReverseGeocoderURL, EditElevationURL, EditNominatimURL}) {
        const QString text = field->text().trimmed();
        // StrictMode makes a malformed address invalid rather than corrected; only a valid http or
        // https address with a host passes, so "https:" alone or a file: address is refused.
        const QUrl address(text, QUrl::StrictMode);
        if (text.isEmpty() || (address.isValid() && !address.host().isEmpty() &&
                               (address.scheme() == QLatin1String("http") ||
                                address.scheme() == QLatin1String("https"))))
            continue;
        // Switches first so the refused field is on screen when the warning appears and focus
        // moves to it.
        pages_->setCurrentWidget(servicePage_);
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("サービスのURLは http:// か https:// で始めてください。\n"
                                            "空欄にするとそのサービスを使いません。"));
        field->setFocus();
        return;
    }
    // Reached only after all three checks passed. The service addresses are stored trimmed, as
    // they were checked, while the map and tile texts are stored as typed.
    Exif::Ambiguous = CB_Ambiguous->isChecked();
    Exif::TranscodeTo = ComboBoxTranscodeTo->currentText().toStdString();
    Exif::TranscodeFm = ComboBoxTranscodeFm->currentText().toStdString();
    Exif::Essential = CB_Essential->isChecked();
    Exif::AfterEOI = CB_AfterEOI->isChecked();
    Form1->TimestampOriginal = CB_Timestamp->isChecked();
    Form1->OSM = EditOSMURL->currentText();
    Form1->TileURL = EditTileURL->text();
    Form1->TileAttribution = EditTileAttribution->text();
    ServiceSettings& services = Form1->PlaceServiceSettings;
    services.addresses.addressSearch = EditAddressSearchURL->text().trimmed().toStdString();
    services.addresses.reverseGeocoder = EditReverseGeocoderURL->text().trimmed().toStdString();
    services.addresses.elevation = EditElevationURL->text().trimmed().toStdString();
    services.addresses.nominatim = EditNominatimURL->text().trimmed().toStdString();
    services.autoPlaceName = CB_AutoPlaceName->isChecked();
    services.xmpPlaceFields = CB_XmpPlaceFields->isChecked();
    Form1->Flag010E = CB_Bak010E->isChecked();
    Form1->Flag013B = CB_Bak013B->isChecked();
    Form1->Flag8298 = CB_Bak8298->isChecked();
    Form1->Flag9286 = CB_Bak9286->isChecked();
    Form1->FlagA430 = CB_BakA430->isChecked();
    Form1->Flag01 = CB_BakLatLon->isChecked();
    Form1->Flag05 = CB_BakAlt->isChecked();
    Form1->Flag1C = CB_BakArea->isChecked();
    Form1->Flag10 = CB_BakCompass->isChecked();
    // No selection, or an item the table does not know, counts as none.
    const int item = ComboBoxLocation->currentIndex();
    const bool listed = item >= 0 && item < int(std::size(kLocationKeys));
    Form1->DefPos = listed ? QString::fromLatin1(kLocationKeys[item]) : QString();
    // Closes the dialog as accepted only after every value above has been written.
    accept();
}

void TFormConfig::ButtonCancelClick() {
    // Nothing is written back; the next showing reloads the stored values through FormShow.
    reject();
}
