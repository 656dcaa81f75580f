#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

#include <functional>

class ClassicDatabase;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

// "Prepare Original Session - Development": the examiner picks the matching classic examinee and
// sets the expected answer of every frozen question of a prepared offer; OK runs the transfer and
// keeps its receipt. Transfer errors stay in the dialog's error label with every choice kept.
// The examinees are the classic database's, newest first, found by a search over the whole table.
class PrepareOriginalSessionDialog : public QDialog {
    Q_OBJECT
public:
    // The transfer of the offer; returns its receipt or throws with the text to show.
    using Transfer = std::function<QJsonObject(qint32 customerId, const QJsonArray& expectedAnswers, bool consent)>;

    // `database` may be null: no examinee is listed then.
    PrepareOriginalSessionDialog(const QJsonObject& offer, ClassicDatabase* database, Transfer transfer,
                                 QWidget* parent = nullptr);

    // The OK button: reads the choices, transfers, keeps the receipt and accepts.
    void acceptPreparedTransfer();
    QJsonObject receipt() const { return m_receipt; }
    QString errorText() const;

    // The expected answers of the combos' indexes (1 "Yes" true, 2 "No" false); throws at the first
    // question left at "Select".
    static QJsonArray expectedAnswers(const QVector<int>& comboIndexes);

private:
    // Lists the examinees the search field keeps; the chosen one stays chosen while it is listed.
    void fillCustomers();

    QJsonObject m_offer;
    ClassicDatabase* m_database = nullptr;
    Transfer m_transfer;
    QJsonObject m_receipt;
    QLineEdit* m_customerFilter = nullptr;
    QTimer* m_customerPause = nullptr;
    QLabel* m_customersCut = nullptr;
    QComboBox* m_customer = nullptr;
    QTableWidget* m_questions = nullptr;
    QCheckBox* m_consent = nullptr;
    QLabel* m_error = nullptr;
};
