<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>QObject</name>
    <message>
        <source>File format error</source>
        <translation>Erreur de format de fichier</translation>
    </message>
    <message>
        <source>Logic error</source>
        <translation>Erreur de logique</translation>
    </message>
    <message>
        <source>Not implemented!</source>
        <translation>Non implémenté !</translation>
    </message>
    <message>
        <source>Argument %1 received an invalid value (%2), location: %3</source>
        <translation>L&apos;argument %1 a reçu une valeur invalide (%2), emplacement : %3</translation>
    </message>
</context>
<context>
    <name>TxChannelSelector</name>
    <message>
        <source>Error converting %1</source>
        <translation>Erreur de conversion de %1</translation>
    </message>
    <message>
        <source>%1 is not a valid channel, channels are numbered from %2</source>
        <translation>%1 n&apos;est pas une voie valide, les voies sont numérotées à partir de %2</translation>
    </message>
    <message>
        <source>The list names more than %1 channels</source>
        <translation>La liste désigne plus de %1 voies</translation>
    </message>
    <message>
        <source>Semi colon separated list of channel index</source>
        <translation>Liste d&apos;indices de voies séparés par des points-virgules</translation>
    </message>
    <message>
        <source>Index are %1 based</source>
        <translation>Les indices commencent à %1</translation>
    </message>
    <message>
        <source>A channel can either be a global channel or HChan,VCHan</source>
        <translation>Une voie est soit une voie globale, soit VoieH,VoieV</translation>
    </message>
    <message>
        <source>You can provide a range of channel with StartingChan-EndingChan</source>
        <translation>Une plage de voies s&apos;écrit PremièreVoie-DernièreVoie</translation>
    </message>
    <message>
        <source>For example: %1</source>
        <translation>Par exemple : %1</translation>
    </message>
    <message>
        <source>will give the channels 1, 2, 3, 6, 18, 21, 22 ,23 ,24 and from 12H,4V to 14H,4V</source>
        <translation>donne les voies 1, 2, 3, 6, 18, 21, 22, 23, 24 et de 12H,4V à 14H,4V</translation>
    </message>
    <message>
        <source>%1 is not a valid value</source>
        <translation>%1 n&apos;est pas une valeur valide</translation>
    </message>
    <message>
        <source>%1 is higher than %2</source>
        <translation>%1 est supérieur à %2</translation>
    </message>
</context>
<context>
    <name>TxErrorLogForm</name>
    <message>
        <source>Error Log</source>
        <translation>Journal des erreurs</translation>
    </message>
</context>
<context>
    <name>TxLibrary</name>
    <message>
        <source>Invalid plugin library</source>
        <translation>Bibliothèque de plugin invalide</translation>
    </message>
    <message>
        <source>Too much dependencies</source>
        <translation>Trop de dépendances</translation>
    </message>
</context>
<context>
    <name>TxPreferencesDialog</name>
    <message>
        <source>Preferences</source>
        <translation>Préférences</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
</context>
<context>
    <name>TxRadioPrompt</name>
    <message>
        <source>Choose:</source>
        <translation>Choisissez :</translation>
    </message>
</context>
<context>
    <name>TxWorkerThread</name>
    <message>
        <source>Unknown error in long operation</source>
        <translation>Erreur inconnue pendant l&apos;opération longue</translation>
    </message>
</context>
</TS>
