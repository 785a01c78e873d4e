-- The sample data providers of the reference server: "appserver --datasets samples/datasets/budget.sql"
-- runs this script into a database of its own at start. Every table is a provider.
-- Raise user_version whenever the data changes: clients read it as the data version.
PRAGMA user_version = 1;

CREATE TABLE departments (
    id INTEGER PRIMARY KEY,
    code VARCHAR(10) NOT NULL UNIQUE,
    name VARCHAR(100) NOT NULL
);

INSERT INTO departments (id, code, name) VALUES
    (1, 'FIN', 'Финансовое управление'),
    (2, 'EDU', 'Управление образования'),
    (3, 'HLT', 'Управление здравоохранения'),
    (4, 'CUL', 'Отдел культуры; молодёжи и спорта');

CREATE TABLE payments (
    id INTEGER PRIMARY KEY,
    department_id INTEGER NOT NULL REFERENCES departments (id),
    paid_on DATE NOT NULL,
    amount MONEY NOT NULL,
    rate DECIMAL(9, 3),
    purpose VARCHAR(250),
    scan BLOB
);

-- Twenty ordinary payments, then the ones whose texts test the wire encoding.
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
INSERT INTO payments (id, department_id, paid_on, amount, rate, purpose, scan)
SELECT i, 1 + i % 4, printf('2026-%02d-%02d', 1 + i % 12, 1 + i % 28), 1000 + i * 125.25, 1 + i / 8.0,
       'Оплата по договору № ' || (100 + i), NULL
FROM n;

INSERT INTO payments (id, department_id, paid_on, amount, rate, purpose, scan) VALUES
    (21, 2, '2026-11-30T17:45:10.250', 0.01, NULL, 'a;b;c', x'00FF10'),
    (22, 2, '2026-12-01', 99999.99, 0.5, 'C:\Users\buh\отчёт.xls', NULL),
    (23, 3, '2026-12-02', 42, 2.25, 'первая строка' || char(10) || 'вторая строка' || char(13) || char(10) || 'третья', NULL),
    (24, 3, '2026-12-03', 7.5, NULL, 'x'' OR ''1''=''1', NULL),
    (25, 4, '2026-12-04', 310.4, 1.125, 'конец ]]> данных \; и ещё \', NULL),
    (26, 1, '2026-12-05', 5, NULL, '', NULL);
