// What a screen reader learns about the dialogs' fields through Qt's accessibility interface,
// which the AT-SPI bridge passes on: each field's name and the label it is labelled by.
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <set>
#include <string>
#include <vector>

#include "DialogsTestSupport.h"
#include "dialogs/ServerAdd.h"
#include "dialogs/ServerInfo.h"

namespace dialogs_test {
namespace {

using tarvik::dialogs::TServerAddForm;
using tarvik::dialogs::TServerInfoForm;

struct LabelledField {
    const char* Field;
    const char* Label;
};

const std::vector<LabelledField> kConfigurationFields = {
    {"NameEdit", "Name:"},
    {"ServerComboBox", "Server:"},
    {"PortEdit", "Port:"},
    {"ScratchEdit", "Scratch Folder:"},
};

const std::vector<LabelledField> kInformationFields = {
    {"NameEdit", "Name:"}, {"ServerEdit", "Server:"},          {"VersionEdit", "Version:"},
    {"PortEdit", "Port:"}, {"IPAddressMemo", "IP Addresses:"}, {"ScratchEdit", "Scratch Folder:"},
};

// Every control a user types into or chooses from, so that a new field without a label shows.
std::set<std::string> FieldsOf(const QWidget& Form) {
    std::set<std::string> names;
    for (const QWidget* control : Form.findChildren<QWidget*>()) {
        if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QComboBox*>(control) ||
            qobject_cast<const QPlainTextEdit*>(control)) {
            names.insert(control->objectName().toStdString());
        }
    }
    return names;
}

std::string NameOf(QAccessibleInterface& Accessible) {
    return Accessible.text(QAccessible::Name).toStdString();
}

void ExpectEveryFieldNamedByItsLabel(QWidget& Form, const std::vector<LabelledField>& Fields) {
    std::set<std::string> listed;
    for (const LabelledField& row : Fields) {
        SCOPED_TRACE(row.Field);
        listed.insert(row.Field);
        QWidget& field = ControlOf<QWidget>(Form, row.Field);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
        ASSERT_NE(accessible, nullptr);
        std::vector<std::string> labels;
        for (const auto& [label, relation] : accessible->relations(QAccessible::Label)) {
            labels.push_back(NameOf(*label));
        }
        EXPECT_EQ(labels, std::vector<std::string>{row.Label});
        // A drop-down is named by its selected item on Linux; its label comes by the relation.
        if (qobject_cast<QComboBox*>(&field) == nullptr) {
            EXPECT_EQ(NameOf(*accessible), row.Label);
        }
    }
    EXPECT_EQ(FieldsOf(Form), listed);
}

TEST_F(DialogsTest, EveryFieldOfBothDialogsIsNamedByItsLabel) {
    Install("TarvikServer 18.0");
    TAutoLaunchTarvikServer& record = Register("My Mac", "TarvikServer 18.0");

    TServerAddForm form(Dialogs);
    form.SetValues(record, true);
    form.show();
    ExpectEveryFieldNamedByItsLabel(form, kConfigurationFields);

    TServerInfoForm info;
    info.SetValues(record);
    info.show();
    ExpectEveryFieldNamedByItsLabel(info, kInformationFields);
}

}  // namespace
}  // namespace dialogs_test
