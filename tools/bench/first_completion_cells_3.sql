-- Cells of a third set, written apart from the warm-up's statements and before its functions' statements
-- were added, and apart from the first two sets (see language_roundtrip.py; "@@" marks the cursor).
-- cell: churn flags from last activity
SELECT a.account_id,
       a.plan_code,
       CASE WHEN MAX(e.event_ts) < CURRENT_TIMESTAMP - INTERVAL '30' DAY THEN 'lapsed'
            WHEN COUNT(e.event_id) = 0 THEN 'silent'
            ELSE 'active' END AS status
FROM crm.accounts a
LEFT OUTER JOIN crm.events e ON e.account_id = a.account_id AND e.kind IN ('login', 'purchase')
WHERE a.opened_on < DATE '2025-06-01'
GROUP BY a.account_id, a.plan_code
HAVING COUNT(e.event_id) < @@
-- cell: padded codes and a LIKE ESCAPE
SELECT TRIM(LEADING '0' FROM p.part_code) AS code,
       LOWER(p.descr) AS descr,
       COALESCE(p.weight_kg, 0.0) * 2.2046 AS weight_lb
FROM inventory.parts p
WHERE p.descr LIKE '%10\%%' ESCAPE '\' AND p.@@
-- cell: year over year in a derived table
SELECT cur.region, cur.revenue, prev.revenue AS last_year,
       (cur.revenue - prev.revenue) / NULLIFZERO(prev.revenue) AS growth
FROM (SELECT region, SUM(net) AS revenue FROM fin.ledger WHERE fiscal_year = 2025 GROUP BY region) cur
JOIN (SELECT region, SUM(net) AS revenue FROM fin.ledger WHERE fiscal_year = 2024 GROUP BY region) prev
  ON prev.region = @@
-- cell: running balance with a reset per month
SELECT t.acct_no, t.posted_on, t.amount,
       SUM(t.amount) OVER (PARTITION BY t.acct_no, TRUNC(t.posted_on, 'MM')
                           ORDER BY t.posted_on, t.seq ROWS UNBOUNDED PRECEDING) AS month_to_date
FROM ledger.txns t
WHERE t.posted_on BETWEEN ADD_MONTHS(CURRENT_DATE, -3) AND CURRENT_DATE
ORDER BY @@
-- cell: delete duplicates kept by row number
DELETE FROM stage.contacts
WHERE (contact_id, load_ts) IN (
  SELECT contact_id, load_ts FROM stage.contacts
  QUALIFY ROW_NUMBER() OVER (PARTITION BY email ORDER BY load_ts DESC) > 1
) AND @@
-- cell: string split of a path
SELECT f.file_id,
       STRTOK(f.path, '/', 2) AS top_dir,
       REGEXP_SUBSTR(f.path, '[^.]+$') AS ext,
       OCTET_LENGTH(f.path) AS bytes
FROM storage.files f
WHERE f.size_bytes > 1024 * 1024 AND REGEXP_SIMILAR(f.path, @@
-- cell: insert from a union with literals
INSERT INTO mart.channel_daily (day_id, channel, visits)
SELECT v.day_id, 'web', COUNT(*) FROM raw.web_visits v GROUP BY 1
UNION ALL
SELECT m.day_id, 'mobile', COUNT(*) FROM raw.app_opens m WHERE m.@@ GROUP BY 1;
-- cell: exists with a correlated date window
SELECT o.order_id, o.cust_id, o.total
FROM shop.orders o
WHERE EXISTS (SELECT 1 FROM shop.returns r
              WHERE r.order_id = o.order_id AND r.returned_on <= o.shipped_on + 30)
  AND o.total > (SELECT AVG(total) FROM shop.orders WHERE cust_id = @@)
-- cell: percentiles by group
SELECT g.cohort,
       PERCENTILE_CONT(0.9) WITHIN GROUP (ORDER BY g.latency_ms) AS p90,
       STDDEV_SAMP(g.latency_ms) AS sd,
       CAST(AVG(g.latency_ms) AS DECIMAL(9,1)) AS mean_ms
FROM perf.requests g
WHERE g.status_code BETWEEN 200 AND 299
GROUP BY g.@@
-- cell: merge of a daily snapshot, update branch
MERGE INTO dim.product tgt
USING stage.product_snap src
  ON tgt.product_id = src.product_id
WHEN MATCHED THEN UPDATE SET price = src.price, updated_at = @@
WHEN NOT MATCHED THEN INSERT (product_id, price, updated_at) VALUES (src.product_id, src.price, CURRENT_TIMESTAMP);
-- cell: time bucketing with extract and concatenation
SELECT CAST(EXTRACT(HOUR FROM l.logged_at) AS INTEGER) AS hr,
       l.host || ':' || TRIM(CAST(l.port AS VARCHAR(5))) AS endpoint,
       COUNT(*) AS hits
FROM ops.access_log l
WHERE CAST(l.logged_at AS DATE) = CURRENT_DATE - 1
GROUP BY 1, 2
ORDER BY hits DESC, @@
-- cell: volatile table then a join on it
CREATE VOLATILE TABLE vt_top AS (
  SELECT seller_id, SUM(qty) AS units FROM sales.lines GROUP BY seller_id
) WITH DATA ON COMMIT PRESERVE ROWS;
SELECT s.seller_name, v.units FROM vt_top v JOIN sales.sellers s ON s.seller_id = v.seller_id WHERE v.@@
