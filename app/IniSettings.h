#pragma once

#include <QString>

// Typed access to one INI file (Kestrilon.ini) in the manner of the Windows profile calls:
// every call opens the file anew, a missing file or key gives the caller's default, and
// numbers are read and written independently of the user's locale.
class IniSettings
{
public:
    IniSettings() = default;
    explicit IniSettings(const QString& path);

    void setPath(const QString& path);
    QString path() const { return m_path; }

    // The key's leading integer (blanks, an optional sign, then digits; wraps at 32 bits);
    // 0 when the text starts with no digit; the default when the key is absent or empty.
    int readInt(const QString& section, const QString& key, int defaultValue) const;
    // The stored text, or the default when the key is absent.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // True when the stored text (or "True"/"False" for the default) is exactly "True" or "true".
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;
    // The leading decimal number of the stored text (the default printed with "%f" when the
    // key is absent); 0 for text that is no number.
    float readDouble(const QString& section, const QString& key, float defaultValue) const;

    // Each answers whether the file was written without error.
    bool writeBool(const QString& section, const QString& key, bool value) const;
    bool writeDouble(const QString& section, const QString& key, float value) const;
    bool writeInt(const QString& section, const QString& key, int value) const;
    bool writeString(const QString& section, const QString& key, const QString& value) const;

    // The integer rule of readInt on a text; `absentValue` answers an empty text.
    static int profileInt(const QString& text, int absentValue);
    // atof on the leading part of the text, with '.' as the decimal point whatever the locale.
    static double leadingDecimal(const QString& text);
    // printf "%f" with '.' as the decimal point whatever the locale.
    static QString fixedSixDecimals(double value);

private:
    bool read(const QString& section, const QString& key, QString* text) const;
    bool write(const QString& section, const QString& key, const QString& text) const;

    QString m_path;
};
