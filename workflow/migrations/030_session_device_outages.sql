-- A recording that loses its device keeps writing chart rows when the device returns, so the rows
-- after the gap follow the rows before it without a break. The gap is kept here: the chart row at
-- which the device was lost, and how long it stayed away (NULL while it is away, and for ever if
-- the program ended before the device returned).
CREATE TABLE IF NOT EXISTS session_device_outage (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL CHECK (session_id >= 1),
    chart_row INTEGER NOT NULL CHECK (chart_row >= 0),
    duration_ms INTEGER CHECK (duration_ms IS NULL OR duration_ms >= 0),
    lost_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS ix_session_device_outage_session
    ON session_device_outage (session_id, chart_row);
