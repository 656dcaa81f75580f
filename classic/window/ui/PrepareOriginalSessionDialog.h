#pragma once

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QVector>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QTableWidget;

// "Prepare Original Session - Development": the examiner picks the matching classic examinee and
// sets the expected answer of every frozen question of a prepared offer; OK runs the transfer and
// keeps its receipt. Transfer errors stay in the dialog's error label with every choice kept.
class PrepareOriginalSessionDialog : public QDialog {
    Q_OBJECT
public:
    // The transfer of the offer; returns its receipt or throws with the text to show.
    using Transfer = std::function<QJsonObject(qint32 customerId, const QJsonArray& expectedAnswers, bool consent)>;
    using Customer = QPair<int, QString>; // classic id, name

    PrepareOriginalSessionDialog(const QJsonObject& offer, const QVector<Customer>& customers, Transfer transfer,
                                 QWidget* parent = nullptr);

    // The OK button: reads the choices, transfers, keeps the receipt and accepts.
    void acceptPreparedTransfer();
    QJsonObject receipt() const { return m_receipt; }
    QString errorText() const;

    // The expected answers of the combos' indexes (1 "Yes" true, 2 "No" false); throws at the first
    // question left at "Select".
    static QJsonArray expectedAnswers(const QVector<int>& comboIndexes);

private:
    QJsonObject m_offer;
    Transfer m_transfer;
    QJsonObject m_receipt;
    QComboBox* m_customer = nullptr;
    QTableWidget* m_questions = nullptr;
    QCheckBox* m_consent = nullptr;
    QLabel* m_error = nullptr;
};
