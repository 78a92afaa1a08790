#!/usr/bin/env python3
"""The store's layers in QGIS, headless, through its own Python API.

    qgis_style_test.py --vexa VEXA --module MODULE --work DIR --samples DIR [--picture PNG]

Imports the samples into a store and opens its layers record, track, swath and coverage
as QGIS does (the OGR provider): each must come with the store's default style (the
renderer and colours of its layer_styles row), the swaths and records graduated on the
rate per area in the map's nine colours; a further rate's style, loaded from the layer's
list of styles, classes the swaths on that rate. Renders the four layers to a PNG and checks the
picture is drawn in the styles' colours. Exits 77 (skipped) where QGIS's Python API
cannot be imported.
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

# The map's classes, low to high, as the store writes them.
PALETTE = ["#440154", "#472d7b", "#3b528b", "#2c728e", "#21918c", "#28ae80", "#5ec962", "#addc30", "#fde725"]
TRACK = "#d95f02"
COVERAGE = "#1d1d1b"
RENDERERS = {"record": "graduatedSymbol", "swath": "graduatedSymbol", "track": "singleSymbol",
             "coverage": "singleSymbol"}


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def run(cmd, env):
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        fail("%s: exit %d\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vexa", required=True)
    ap.add_argument("--module", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--picture")
    o = ap.parse_args()

    work = os.path.abspath(o.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # Headless: no display, a private runtime folder (the tests run as root).
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="runtime-", dir=work)
    os.environ["HOME"] = work  # QGIS keeps its profile under it
    try:
        from qgis.core import (QgsApplication, QgsCoordinateReferenceSystem, QgsCoordinateTransform,
                               QgsMapRendererParallelJob, QgsMapSettings, QgsProject, QgsVectorLayer)
        from qgis.PyQt.QtCore import QSize
        from qgis.PyQt.QtGui import QColor
        from qgis.PyQt.QtXml import QDomDocument
    except ImportError as e:
        print("SKIP: QGIS's Python API is not importable (%s)" % e)
        sys.exit(77)

    env = dict(os.environ, KRYQEL_REGISTRY=os.path.join(work, "registry.reg"))
    run([o.vexa, "register", "--module", o.module], env)
    run([o.vexa, "config", "attribute-map", os.path.join(o.samples, "config")], env)
    store = os.path.join(work, "store.gpkg")
    run([o.vexa, "import", os.path.join(o.samples, "medium"), "-o", store], env)

    db = sqlite3.connect(store)
    styles = dict(db.execute("SELECT f_table_name, styleQML FROM layer_styles WHERE useAsDefault"))
    contents = db.execute("SELECT data_type FROM gpkg_contents WHERE table_name = 'layer_styles'").fetchall()
    if contents != [("attributes",)]:
        fail("layer_styles is not registered as attributes: %r" % contents)
    if sorted(styles) != sorted(RENDERERS):
        fail("default styles for %r" % sorted(styles))
    db.close()

    QgsApplication.setPrefixPath("/usr", True)
    app = QgsApplication([], False)
    app.initQgis()
    layers = {}
    for name, renderer in RENDERERS.items():
        layer = QgsVectorLayer(store + "|layername=" + name, name, "ogr")
        if not layer.isValid():
            fail("QGIS cannot open the layer " + name)
        # The layer opened with the store's style, and it is the layer's default.
        if layer.renderer().type() != renderer:
            fail("%s opened with a %s renderer, not %s" % (name, layer.renderer().type(), renderer))
        message, ok = layer.loadDefaultStyle()
        if not ok:
            fail("%s: no default style (%s)" % (name, message))
        if layer.styleManager() is None or layer.renderer().type() != renderer:
            fail(name + ": the default style is not the store's")
        r = layer.renderer()
        if renderer == "graduatedSymbol":
            if r.classAttribute() != "Flow per area":
                fail("%s classified on %r" % (name, r.classAttribute()))
            colours = [rg.symbol().color().name() for rg in r.ranges()]
            if colours != PALETTE:
                fail("%s's classes in %r" % (name, colours))
            labels = [rg.label() for rg in r.ranges()]
            if not all(label.endswith(" l/ha") for label in labels):
                fail("%s's legend %r" % (name, labels))
            # Every swath falls in a class: the outer classes are open.
            if name == "swath":
                for f in layer.getFeatures():
                    if r.rangeForValue(f["Flow per area"]) is None and f["Flow per area"] is not None:
                        fail("swath %d (%r) falls in no class" % (f.id(), f["Flow per area"]))
        else:
            symbol_layer = r.symbol().symbolLayer(0)
            if name == "track" and symbol_layer.color().name() != TRACK:
                fail("the track drawn in " + symbol_layer.color().name())
            if name == "coverage":
                if symbol_layer.strokeColor().name() != COVERAGE or symbol_layer.brushStyle() != 0:
                    fail("coverage is not an outline in %s" % COVERAGE)
        layers[name] = layer

    # The further rate is a style of its own in the layer's list of styles: loaded from
    # there, the swaths are classed on it.
    swaths = QgsVectorLayer(store + "|layername=swath", "swath by the second rate", "ogr")
    related, ids, names, _, error = swaths.listStylesInDatabase()
    own = dict(zip(names[:related], ids[:related]))
    wanted = "vexa: Fuel Rate per area (l/ha)"
    if "vexa as-applied" not in own or wanted not in own:
        fail("the swath layer's styles are %r (%s)" % (names[:related], error))
    qml, error = swaths.getStyleFromDatabase(own[wanted])
    doc = QDomDocument()
    if not qml or not doc.setContent(qml)[0]:
        fail("the style %r cannot be read (%s)" % (wanted, error))
    ok, error = swaths.importNamedStyle(doc)
    if not ok:
        fail("the style %r cannot be loaded: %s" % (wanted, error))
    r = swaths.renderer()
    if r.type() != "graduatedSymbol" or r.classAttribute() != "Fuel Rate per area":
        fail("%r classes on %r" % (wanted, r.classAttribute() if r.type() == "graduatedSymbol" else r.type()))
    if [rg.symbol().color().name() for rg in r.ranges()] != PALETTE:
        fail("%r's classes in %r" % (wanted, [rg.symbol().color().name() for rg in r.ranges()]))
    if not all(rg.label().endswith(" l/ha") for rg in r.ranges()):
        fail("%r's legend %r" % (wanted, [rg.label() for rg in r.ranges()]))
    values = [f["Fuel Rate per area"] for f in swaths.getFeatures() if f["Fuel Rate per area"] is not None]
    if not values or any(r.rangeForValue(v) is None for v in values):
        fail("%r leaves swaths out of its classes" % wanted)
    if len({r.rangeForValue(v).label() for v in values}) < 2:
        fail("%r puts every swath in one class" % wanted)

    settings = QgsMapSettings()
    settings.setLayers([layers["coverage"], layers["track"], layers["record"], layers["swath"]])
    extent = layers["swath"].extent()
    extent.combineExtentWith(layers["track"].extent())
    # Drawn in a metric projection, so that the fields keep their shape.
    metric = QgsCoordinateReferenceSystem("EPSG:3857")
    to_metric = QgsCoordinateTransform(layers["swath"].crs(), metric, QgsProject.instance())
    extent = to_metric.transformBoundingBox(extent)
    extent.scale(1.05)
    settings.setDestinationCrs(metric)
    settings.setTransformContext(QgsProject.instance().transformContext())
    settings.setExtent(extent)
    settings.setOutputSize(QSize(900, 600))
    settings.setBackgroundColor(QColor(255, 255, 255))
    job = QgsMapRendererParallelJob(settings)
    job.start()
    job.waitForFinished()
    image = job.renderedImage()
    if job.errors():
        fail("rendering: %r" % [e.message for e in job.errors()])

    # The picture holds the classes' colours, the track's and the coverage's.
    counts = {}
    for y in range(image.height()):
        for x in range(image.width()):
            c = image.pixelColor(x, y)
            key = (c.red(), c.green(), c.blue())
            counts[key] = counts.get(key, 0) + 1
    palette = [rgb(c) for c in PALETTE]
    drawn = [c for c in palette if counts.get(c, 0) >= 20]
    if len(drawn) < 2:
        fail("the swaths are drawn in %d of the classes' colours" % len(drawn))

    def near(target, tolerance=40):
        return sum(n for c, n in counts.items() if all(abs(a - b) <= tolerance for a, b in zip(c, target)))

    if near(rgb(TRACK)) < 20:
        fail("no track in the picture")
    if near(rgb(COVERAGE)) < 20:
        fail("no coverage outline in the picture")
    if counts.get((255, 255, 255), 0) == image.width() * image.height():
        fail("nothing drawn")
    picture = o.picture or os.path.join(work, "qgis.png")
    if not image.save(picture, "PNG"):
        fail("cannot save " + picture)
    print("drawn in %d of %d class colours; saved %s" % (len(drawn), len(palette), picture))
    # QGIS's teardown can crash on layers Python still holds: leave without it.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
