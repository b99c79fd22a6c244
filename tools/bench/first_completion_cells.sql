-- cell: revenue by region
SELECT o.region, SUM(o.amount) AS total, AVG(o.qty) AS avg_qty
FROM sales.orders o JOIN sales.customers c ON c.id = o.cust_id
WHERE o.placed >= DATE '2023-01-01' AND c.segment = 'retail' AND @@
-- cell: after a dot in a condition
SELECT o.region, SUM(o.amount) AS total
FROM sales.orders o JOIN sales.customers c ON c.id = o.cust_id
WHERE o.placed >= DATE '2023-01-01' AND c.@@
-- cell: table after FROM
SELECT COALESCE(e.dept, 'none') AS dept, COUNT(DISTINCT e.id) AS staff
FROM @@
-- cell: window functions
SELECT s.store_id, s.sale_day, s.net,
       ROW_NUMBER() OVER (PARTITION BY s.store_id ORDER BY s.net DESC) AS rnk,
       SUM(s.net) OVER (PARTITION BY s.store_id ORDER BY s.sale_day ROWS UNBOUNDED PRECEDING) AS running
FROM retail.daily_sales s
WHERE s.sale_day BETWEEN DATE '2024-01-01' AND DATE '2024-03-31'
QUALIFY rnk <= 5 AND s.@@
-- cell: two statements, completing in the first
CREATE VOLATILE TABLE recent AS (
  SELECT t.acct, MAX(t.posted) AS last_posted, SUM(CASE WHEN t.kind = 'D' THEN t.amt ELSE 0 END) AS debits
  FROM bank.txn t
  WHERE t.posted > CURRENT_DATE - 30
  GROUP BY t.acct
) WITH DATA PRIMARY INDEX (acct) ON COMMIT PRESERVE ROWS;
SELECT r.acct, r.debits, a.owner FROM recent r LEFT JOIN bank.accounts a ON a.acct = r.@@ WHERE r.debits > 1000;
-- cell: subqueries and NOT EXISTS
SELECT p.sku, p.title, p.price * 1.2 AS gross
FROM catalog.products p
WHERE NOT EXISTS (SELECT 1 FROM catalog.recalls r WHERE r.sku = p.sku)
  AND p.category IN ('garden', 'tools', 'paint')
  AND p.price > (SELECT AVG(q.price) FROM catalog.products q WHERE q.category = p.category)
ORDER BY @@
-- cell: update with a join
UPDATE inv
FROM stock.inventory inv, stock.receipts rc
SET on_hand = inv.on_hand + rc.qty, last_seen = rc.received_at
WHERE inv.sku = rc.sku AND rc.received_at > TIMESTAMP '2024-05-01 00:00:00' AND inv.@@
-- cell: CTE and string functions
WITH monthly (mon, cnt) AS (
  SELECT TRIM(BOTH FROM UPPER(w.city)) || '-' || CAST(EXTRACT(MONTH FROM w.obs_date) AS VARCHAR(2)), COUNT(*)
  FROM weather.obs w
  WHERE w.temp_c IS NOT NULL
  GROUP BY 1
)
SELECT m.mon, m.cnt, NULLIF(m.cnt, 0) AS nz FROM monthly m WHERE m.cnt > 10 AND @@
-- cell: insert select with case
INSERT INTO mart.flags (cust, flag, noted)
SELECT c.cust_id,
       CASE WHEN c.balance < 0 THEN 'OVERDRAWN' WHEN c.balance > 100000 THEN 'VIP' ELSE 'OK' END,
       CURRENT_TIMESTAMP
FROM core.customers c
WHERE c.closed_on IS NULL AND c.@@
-- cell: typing a name in the select list
SELECT h.patient_id, h.admitted, h.discharged - h.admitted AS stay_days, d.na@@
FROM clinic.stays h INNER JOIN clinic.doctors d ON d.doc_id = h.doc_id
WHERE h.admitted >= ADD_MONTHS(CURRENT_DATE, -6);
-- cell: middle of a long script
SELECT COUNT(*) FROM logs.events WHERE ev_type = 'login';
SELECT u.name, MIN(e.ts), MAX(e.ts) FROM logs.events e JOIN logs.users u ON u.uid = e.uid WHERE e.ts > CURRENT_TIMESTAMP - INTERVAL '1' DAY GROUP BY u.name;
SELECT e.uid, e.ts, e.payload FROM logs.events e WHERE e.uid IN (SELECT uid FROM logs.blocked) AND e.@@ ORDER BY e.ts DESC;
DELETE FROM logs.events WHERE ts < DATE '2020-01-01';
