-- Preset definitions of the example line: machine 1 "A1" and machine 2 "B2",
-- 4 pages of 16 lines each. One row per page line; the line is bit
-- offset_or_bitno of the page word named in var_name. Pass is the password
-- level a line needs (the example runs at level 2, so lines with Pass 3 to 5
-- are locked). description is for people editing this file; the control
-- leaves it alone.
--
-- Build the database file from this text with
--   scripts/build-example-db.sh examples/line/Mirovandel/presets.sql examples/line/Mirovandel/Mirovandel.mdb
-- See docs/preset-database.md.

CREATE TABLE PRESET_DEFS (
    id              INTEGER PRIMARY KEY,
    machine_type    TEXT,
    var_name        TEXT,
    offset_or_bitno INTEGER,
    abs_min         REAL,
    abs_max         REAL,
    "Min"           REAL,
    "Max"           REAL,
    "Pass"          INTEGER,
    description     TEXT
);

BEGIN;

-- A1, page 1: Heating
INSERT INTO PRESET_DEFS VALUES (1, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 0, 0, 400, 180, 240, 1, 'Heater zone 1 (°C)');
INSERT INTO PRESET_DEFS VALUES (2, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 1, 0, 400, 185, 245, 1, 'Heater zone 2 (°C)');
INSERT INTO PRESET_DEFS VALUES (3, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 2, 0, 400, 190, 250, 1, 'Heater zone 3 (°C)');
INSERT INTO PRESET_DEFS VALUES (4, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 3, 0, 400, 195, 255, 1, 'Heater zone 4 (°C)');
INSERT INTO PRESET_DEFS VALUES (5, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 4, 0, 420, 200, 260, 2, 'Die heater (°C)');
INSERT INTO PRESET_DEFS VALUES (6, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 5, 0, 420, 200, 260, 2, 'Melt pipe heater (°C)');
INSERT INTO PRESET_DEFS VALUES (7, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 6, 0, 90, 35, 55, 2, 'Oil preheating (°C)');
INSERT INTO PRESET_DEFS VALUES (8, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 7, 0, 100, 20, 80, 0, 'Barrel cooling fan (%)');
INSERT INTO PRESET_DEFS VALUES (9, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 8, 0, 30, 5, 15, 3, 'Heating ramp (°C/min)');
INSERT INTO PRESET_DEFS VALUES (10, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 9, 200, 450, 300, 320, 5, 'Over-temperature cut-off (°C)');
INSERT INTO PRESET_DEFS VALUES (11, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 10, 0, 250, 120, 160, 2, 'Standby temperature (°C)');
INSERT INTO PRESET_DEFS VALUES (12, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 11, 0, 50, 5, 10, 3, 'Zone tolerance (K)');
INSERT INTO PRESET_DEFS VALUES (13, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 12, 0, 240, 30, 90, 3, 'Heat-up time limit (min)');
INSERT INTO PRESET_DEFS VALUES (14, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 13, 0, 600, 30, 120, 4, 'Thermocouple check (s)');
INSERT INTO PRESET_DEFS VALUES (15, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 14, 0, 1, 0, 1, 0, 'Heating on at start');
INSERT INTO PRESET_DEFS VALUES (16, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_1>', 15, 0, 1, 0, 1, 1, 'Night setback');

-- A1, page 2: Drive
INSERT INTO PRESET_DEFS VALUES (17, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 0, 0, 300, 20, 180, 1, 'Screw speed (1/min)');
INSERT INTO PRESET_DEFS VALUES (18, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 1, 0, 110, 50, 95, 4, 'Screw torque limit (%)');
INSERT INTO PRESET_DEFS VALUES (19, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 2, 0, 60, 2, 40, 1, 'Haul-off speed (m/min)');
INSERT INTO PRESET_DEFS VALUES (20, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 3, 0, 500, 50, 300, 2, 'Winder tension (N)');
INSERT INTO PRESET_DEFS VALUES (21, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 4, 0, 60, 5, 20, 2, 'Acceleration (s)');
INSERT INTO PRESET_DEFS VALUES (22, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 5, 0, 60, 5, 20, 2, 'Deceleration (s)');
INSERT INTO PRESET_DEFS VALUES (23, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 6, 0, 50, 5, 15, 0, 'Jog speed (1/min)');
INSERT INTO PRESET_DEFS VALUES (24, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 7, 0, 200, 60, 160, 5, 'Motor current limit (A)');
INSERT INTO PRESET_DEFS VALUES (25, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 8, 0, 5, 0.8, 1.6, 3, 'Speed ratio haul-off/screw');
INSERT INTO PRESET_DEFS VALUES (26, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 9, 0, 700, 150, 450, 4, 'Melt pressure limit (bar)');
INSERT INTO PRESET_DEFS VALUES (27, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 10, 0, 30, 1, 5, 3, 'Pressure alarm delay (s)');
INSERT INTO PRESET_DEFS VALUES (28, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 11, 0, 1, 0, 0, 5, 'Drive enable with guard open');
INSERT INTO PRESET_DEFS VALUES (29, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 12, 0, 1, 0, 1, 2, 'Auto restart after stop');
INSERT INTO PRESET_DEFS VALUES (30, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 13, 1, 3, 1, 2, 3, 'Gear stage');
INSERT INTO PRESET_DEFS VALUES (31, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 14, 0, 80, 10, 40, 1, 'Cooling water flow (l/min)');
INSERT INTO PRESET_DEFS VALUES (32, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_2>', 15, 0, 120, 10, 60, 2, 'Idle shutdown (min)');

-- A1, page 3: Material
INSERT INTO PRESET_DEFS VALUES (33, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 0, 0, 400, 20, 250, 1, 'Dosing rate (kg/h)');
INSERT INTO PRESET_DEFS VALUES (34, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 1, 0, 10, 0.5, 4, 2, 'Masterbatch (%)');
INSERT INTO PRESET_DEFS VALUES (35, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 2, 0, 5, 0.1, 2, 2, 'Additive (%)');
INSERT INTO PRESET_DEFS VALUES (36, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 3, 0, 50, 0, 25, 3, 'Regrind share (%)');
INSERT INTO PRESET_DEFS VALUES (37, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 4, 0, 100, 10, 30, 1, 'Hopper low level (%)');
INSERT INTO PRESET_DEFS VALUES (38, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 5, 0, 100, 70, 95, 1, 'Hopper high level (%)');
INSERT INTO PRESET_DEFS VALUES (39, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 6, 0, 180, 60, 120, 2, 'Dryer temperature (°C)');
INSERT INTO PRESET_DEFS VALUES (40, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 7, 0, 12, 2, 6, 2, 'Drying time (h)');
INSERT INTO PRESET_DEFS VALUES (41, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 8, -60, 0, -40, -20, 3, 'Dew point limit (°C)');
INSERT INTO PRESET_DEFS VALUES (42, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 9, 0, 60, 5, 20, 1, 'Vacuum conveying (s)');
INSERT INTO PRESET_DEFS VALUES (43, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 10, 0, 48, 4, 12, 3, 'Screen changer interval (h)');
INSERT INTO PRESET_DEFS VALUES (44, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 11, 0, 100, 10, 40, 4, 'Screen pressure rise (bar)');
INSERT INTO PRESET_DEFS VALUES (45, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 12, 0, 50, 2, 10, 2, 'Colour change purge (kg)');
INSERT INTO PRESET_DEFS VALUES (46, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_3>', 13, 0, 1, 0, 1, 3, 'Material lot check');

-- A1, page 4: Quality
INSERT INTO PRESET_DEFS VALUES (47, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 0, 0, 20, 1.8, 2.4, 1, 'Wall thickness (mm)');
INSERT INTO PRESET_DEFS VALUES (48, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 1, 0, 400, 109.6, 110.4, 1, 'Outer diameter (mm)');
INSERT INTO PRESET_DEFS VALUES (49, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 2, 0, 10, 0, 1.5, 2, 'Ovality (%)');
INSERT INTO PRESET_DEFS VALUES (50, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 3, 0, 5000, 1150, 1250, 2, 'Weight per metre (g/m)');
INSERT INTO PRESET_DEFS VALUES (51, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 4, 0, 100, 40, 70, 3, 'Surface camera sensitivity (%)');
INSERT INTO PRESET_DEFS VALUES (52, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 5, 0, 20, 1, 3, 3, 'Reject length (m)');
INSERT INTO PRESET_DEFS VALUES (53, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 6, 0, 240, 15, 60, 1, 'Sample interval (min)');
INSERT INTO PRESET_DEFS VALUES (54, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 8, 0, 12, 5.8, 6.2, 1, 'Cut length (m)');
INSERT INTO PRESET_DEFS VALUES (55, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 9, 0, 50, 2, 5, 2, 'Cut tolerance (mm)');
INSERT INTO PRESET_DEFS VALUES (56, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 10, 0, 20, 1, 5, 4, 'Scrap alarm (%)');
INSERT INTO PRESET_DEFS VALUES (57, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 11, -900, 0, -600, -300, 2, 'Calibration vacuum (mbar)');
INSERT INTO PRESET_DEFS VALUES (58, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 12, 0, 40, 12, 20, 1, 'Spray water temperature (°C)');
INSERT INTO PRESET_DEFS VALUES (59, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 13, 0, 1, 0, 0, 5, 'Audit mode');
INSERT INTO PRESET_DEFS VALUES (60, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 14, 0, 1, 0, 1, 4, 'SPC limits from recipe');
INSERT INTO PRESET_DEFS VALUES (61, 'A1', 'Ch1.A1_T_vorein<.mA1_vorein_4>', 15, 0, 1, 0, 1, 3, 'Quality hold after alarm');

-- B2, page 1: Heating
INSERT INTO PRESET_DEFS VALUES (62, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 0, 0, 400, 180, 240, 2, 'Heater zone 1 (°C)');
INSERT INTO PRESET_DEFS VALUES (63, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 1, 0, 400, 185, 245, 1, 'Heater zone 2 (°C)');
INSERT INTO PRESET_DEFS VALUES (64, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 2, 0, 400, 190, 250, 1, 'Heater zone 3 (°C)');
INSERT INTO PRESET_DEFS VALUES (65, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 3, 0, 400, 195, 255, 1, 'Heater zone 4 (°C)');
INSERT INTO PRESET_DEFS VALUES (66, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 4, 0, 420, 200, 260, 2, 'Die heater (°C)');
INSERT INTO PRESET_DEFS VALUES (67, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 5, 0, 420, 200, 260, 3, 'Melt pipe heater (°C)');
INSERT INTO PRESET_DEFS VALUES (68, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 6, 0, 90, 35, 55, 2, 'Oil preheating (°C)');
INSERT INTO PRESET_DEFS VALUES (69, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 7, 0, 100, 20, 80, 0, 'Barrel cooling fan (%)');
INSERT INTO PRESET_DEFS VALUES (70, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 8, 0, 30, 5, 15, 3, 'Heating ramp (°C/min)');
INSERT INTO PRESET_DEFS VALUES (71, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 9, 200, 450, 300, 320, 5, 'Over-temperature cut-off (°C)');
INSERT INTO PRESET_DEFS VALUES (72, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 10, 0, 250, 120, 160, 3, 'Standby temperature (°C)');
INSERT INTO PRESET_DEFS VALUES (73, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 11, 0, 50, 5, 10, 3, 'Zone tolerance (K)');
INSERT INTO PRESET_DEFS VALUES (74, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 12, 0, 240, 30, 90, 3, 'Heat-up time limit (min)');
INSERT INTO PRESET_DEFS VALUES (75, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 13, 0, 600, 30, 120, 4, 'Thermocouple check (s)');
INSERT INTO PRESET_DEFS VALUES (76, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 14, 0, 1, 0, 1, 0, 'Heating on at start');
INSERT INTO PRESET_DEFS VALUES (77, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_1>', 15, 0, 1, 0, 1, 2, 'Night setback');

-- B2, page 2: Drive
INSERT INTO PRESET_DEFS VALUES (78, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 0, 0, 300, 20, 180, 2, 'Screw speed (1/min)');
INSERT INTO PRESET_DEFS VALUES (79, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 1, 0, 110, 50, 66.0, 4, 'Screw torque limit (%)');
INSERT INTO PRESET_DEFS VALUES (80, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 2, 0, 60, 2, 40, 1, 'Haul-off speed (m/min)');
INSERT INTO PRESET_DEFS VALUES (81, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 3, 0, 500, 50, 300, 2, 'Winder tension (N)');
INSERT INTO PRESET_DEFS VALUES (82, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 4, 0, 60, 5, 20, 2, 'Acceleration (s)');
INSERT INTO PRESET_DEFS VALUES (83, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 5, 0, 60, 5, 20, 3, 'Deceleration (s)');
INSERT INTO PRESET_DEFS VALUES (84, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 6, 0, 50, 5, 15, 0, 'Jog speed (1/min)');
INSERT INTO PRESET_DEFS VALUES (85, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 7, 0, 200, 60, 120.0, 5, 'Motor current limit (A)');
INSERT INTO PRESET_DEFS VALUES (86, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 8, 0, 5, 0.8, 1.6, 3, 'Speed ratio haul-off/screw');
INSERT INTO PRESET_DEFS VALUES (87, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 9, 0, 700, 150, 420.0, 4, 'Melt pressure limit (bar)');
INSERT INTO PRESET_DEFS VALUES (88, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 10, 0, 30, 1, 5, 4, 'Pressure alarm delay (s)');
INSERT INTO PRESET_DEFS VALUES (89, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 11, 0, 1, 0, 0, 5, 'Drive enable with guard open');
INSERT INTO PRESET_DEFS VALUES (90, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 13, 1, 3, 1, 2, 3, 'Gear stage');
INSERT INTO PRESET_DEFS VALUES (91, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 14, 0, 80, 10, 40, 1, 'Cooling water flow (l/min)');
INSERT INTO PRESET_DEFS VALUES (92, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_2>', 15, 0, 120, 10, 60, 3, 'Idle shutdown (min)');

-- B2, page 3: Material
INSERT INTO PRESET_DEFS VALUES (93, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 0, 0, 400, 20, 240.0, 2, 'Dosing rate (kg/h)');
INSERT INTO PRESET_DEFS VALUES (94, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 1, 0, 10, 0.5, 4, 2, 'Masterbatch (%)');
INSERT INTO PRESET_DEFS VALUES (95, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 2, 0, 5, 0.1, 2, 2, 'Additive (%)');
INSERT INTO PRESET_DEFS VALUES (96, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 3, 0, 50, 0, 25, 3, 'Regrind share (%)');
INSERT INTO PRESET_DEFS VALUES (97, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 4, 0, 100, 10, 30, 1, 'Hopper low level (%)');
INSERT INTO PRESET_DEFS VALUES (98, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 5, 0, 100, 70, 95, 2, 'Hopper high level (%)');
INSERT INTO PRESET_DEFS VALUES (99, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 6, 0, 180, 60, 120, 2, 'Dryer temperature (°C)');
INSERT INTO PRESET_DEFS VALUES (100, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 7, 0, 12, 2, 6, 2, 'Drying time (h)');
INSERT INTO PRESET_DEFS VALUES (101, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 8, -60, 0, -40, -20, 3, 'Dew point limit (°C)');
INSERT INTO PRESET_DEFS VALUES (102, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 9, 0, 60, 5, 20, 1, 'Vacuum conveying (s)');
INSERT INTO PRESET_DEFS VALUES (103, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 10, 0, 48, 4, 12, 4, 'Screen changer interval (h)');
INSERT INTO PRESET_DEFS VALUES (104, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 11, 0, 100, 10, 40, 4, 'Screen pressure rise (bar)');
INSERT INTO PRESET_DEFS VALUES (105, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 12, 0, 50, 2, 10, 2, 'Colour change purge (kg)');
INSERT INTO PRESET_DEFS VALUES (106, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_3>', 13, 0, 1, 0, 1, 3, 'Material lot check');

-- B2, page 4: Quality
INSERT INTO PRESET_DEFS VALUES (107, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 0, 0, 20, 1.8, 2.4, 2, 'Wall thickness (mm)');
INSERT INTO PRESET_DEFS VALUES (108, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 1, 0, 400, 109.6, 110.4, 1, 'Outer diameter (mm)');
INSERT INTO PRESET_DEFS VALUES (109, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 2, 0, 10, 0, 1.5, 2, 'Ovality (%)');
INSERT INTO PRESET_DEFS VALUES (110, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 3, 0, 5000, 1150, 1250, 2, 'Weight per metre (g/m)');
INSERT INTO PRESET_DEFS VALUES (111, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 4, 0, 100, 40, 70, 3, 'Surface camera sensitivity (%)');
INSERT INTO PRESET_DEFS VALUES (112, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 5, 0, 20, 1, 3, 4, 'Reject length (m)');
INSERT INTO PRESET_DEFS VALUES (113, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 6, 0, 240, 15, 60, 1, 'Sample interval (min)');
INSERT INTO PRESET_DEFS VALUES (114, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 7, 0, 1, 0, 1, 0, 'Marking printer on');
INSERT INTO PRESET_DEFS VALUES (115, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 8, 0, 12, 5.8, 6.2, 1, 'Cut length (m)');
INSERT INTO PRESET_DEFS VALUES (116, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 9, 0, 50, 2, 5, 2, 'Cut tolerance (mm)');
INSERT INTO PRESET_DEFS VALUES (117, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 10, 0, 20, 1, 5, 5, 'Scrap alarm (%)');
INSERT INTO PRESET_DEFS VALUES (118, 'B2', 'Ch1.B2_T_vorein<.mB2_vorein_4>', 11, -900, 0, -600, -300, 2, 'Calibration vacuum (mbar)');

COMMIT;
