<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>TxmDemoSensor</name>
    <message>
        <source>Receiver ASIC</source>
        <translation>ASIC de réception</translation>
    </message>
    <message>
        <source>Emitter ASIC</source>
        <translation>ASIC d&apos;émission</translation>
    </message>
</context>
<context>
    <name>TxmDemoSensorUi</name>
    <message>
        <source>Device Name...</source>
        <translation>Nom de l&apos;appareil...</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>Operation Log</source>
        <translation>Journal des opérations</translation>
    </message>
    <message>
        <source>Raw Traces</source>
        <translation>Traces brutes</translation>
    </message>
    <message>
        <source>Echoes Graph</source>
        <translation>Graphe des échos</translation>
    </message>
    <message>
        <source>Recording started: %1</source>
        <translation>Enregistrement démarré : %1</translation>
    </message>
    <message>
        <source>Recording started</source>
        <translation>Enregistrement démarré</translation>
    </message>
    <message>
        <source>Recording stopped</source>
        <translation>Enregistrement arrêté</translation>
    </message>
    <message>
        <source>Configuration applied</source>
        <translation>Configuration appliquée</translation>
    </message>
    <message>
        <source>Connected to %1 &quot;%2&quot;</source>
        <translation>Connecté à %1 « %2 »</translation>
    </message>
    <message>
        <source>Cannot start the acquisition: %1</source>
        <translation>Impossible de démarrer l&apos;acquisition : %1</translation>
    </message>
</context>
<context>
    <name>TxmDemoUpdater</name>
    <message>
        <source>Updating the demonstration board...</source>
        <translation>Mise à jour de la carte de démonstration...</translation>
    </message>
    <message>
        <source>Update done.</source>
        <translation>Mise à jour terminée.</translation>
    </message>
    <message>
        <source>Update cancelled.</source>
        <translation>Mise à jour annulée.</translation>
    </message>
    <message>
        <source>Update interrupted.</source>
        <translation>Mise à jour interrompue.</translation>
    </message>
</context>
<context>
    <name>TxmEchoesGraphForm</name>
    <message>
        <source>Echoes Graph</source>
        <translation>Graphe des échos</translation>
    </message>
</context>
<context>
    <name>TxmOperationLogForm</name>
    <message>
        <source>Operation Log</source>
        <translation>Journal des opérations</translation>
    </message>
</context>
</TS>
