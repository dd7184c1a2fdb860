<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>AdvancedDebugForm</name>
    <message>
        <source>Read</source>
        <translation>Lecture</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Écriture</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Importer</translation>
    </message>
    <message>
        <source>Export</source>
        <translation>Exporter</translation>
    </message>
    <message>
        <source>Run</source>
        <translation>Exécuter</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Modifier</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>Choisir un fichier</translation>
    </message>
    <message>
        <source>json file (*.json)</source>
        <translation>Fichier JSON (*.json)</translation>
    </message>
</context>
<context>
    <name>BasicDebugForm</name>
    <message>
        <source>Asic:</source>
        <translation>ASIC :</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Adresse :</translation>
    </message>
    <message>
        <source>Length:</source>
        <translation>Longueur :</translation>
    </message>
    <message>
        <source>Value (hex):</source>
        <translation>Valeur (hexa) :</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Fichier</translation>
    </message>
    <message>
        <source>Read</source>
        <translation>Lire</translation>
    </message>
    <message>
        <source>Write</source>
        <translation>Écrire</translation>
    </message>
    <message>
        <source>Dump HEX</source>
        <translation>Programmer HEX</translation>
    </message>
    <message>
        <source>Save to NVM</source>
        <translation>Sauvegarder en NVM</translation>
    </message>
    <message>
        <source>IDs</source>
        <translation>IDs</translation>
    </message>
    <message>
        <source>Select File</source>
        <translation>Choisir un fichier</translation>
    </message>
    <message>
        <source>All Files (*.*)</source>
        <translation>Tous les fichiers (*.*)</translation>
    </message>
    <message>
        <source> Intel Hex Files (*.hex)</source>
        <translation> – fichiers Intel HEX (*.hex)</translation>
    </message>
    <message>
        <source>Uploading HEX file</source>
        <translation>Envoi du fichier HEX</translation>
    </message>
    <message>
        <source>Dump File</source>
        <translation>Programmation du fichier</translation>
    </message>
</context>
<context>
    <name>CommandEditor</name>
    <message>
        <source>Command editor</source>
        <translation>Éditeur de commande</translation>
    </message>
    <message>
        <source>Invalid input command</source>
        <translation>Commande saisie invalide</translation>
    </message>
    <message>
        <source>Command name:</source>
        <translation>Nom de la commande :</translation>
    </message>
    <message>
        <source>Asic:</source>
        <translation>ASIC :</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Adresse :</translation>
    </message>
    <message>
        <source>Length:</source>
        <translation>Longueur :</translation>
    </message>
    <message>
        <source>Value (hex):</source>
        <translation>Valeur (hexa) :</translation>
    </message>
    <message>
        <source>Save to NVM</source>
        <translation>Sauvegarder en NVM</translation>
    </message>
    <message>
        <source>IDs</source>
        <translation>IDs</translation>
    </message>
    <message>
        <source>Set a name.</source>
        <translation>Indiquez un nom.</translation>
    </message>
    <message>
        <source>Set the address as a hexadecimal number of at most 16 digits.</source>
        <translation>Indiquez l&apos;adresse en hexadécimal, 16 chiffres au plus.</translation>
    </message>
</context>
<context>
    <name>DebugCommand</name>
    <message>
        <source>Set read or write.
</source>
        <translation>Choisissez lecture ou écriture.
</translation>
    </message>
    <message>
        <source>Set a memory type.
</source>
        <translation>Choisissez un type de mémoire.
</translation>
    </message>
    <message>
        <source>Set a length from 0x1 to 0xFFFF.
</source>
        <translation>Indiquez une longueur de 0x1 à 0xFFFF.
</translation>
    </message>
    <message>
        <source>Values length is odd.</source>
        <translation>Le nombre de chiffres des valeurs est impair.</translation>
    </message>
    <message>
        <source>Values and length are inconsistent.</source>
        <translation>Les valeurs ne correspondent pas à la longueur.</translation>
    </message>
    <message>
        <source>Values hold a character that is not a hexadecimal digit.</source>
        <translation>Les valeurs contiennent un caractère qui n&apos;est pas un chiffre hexadécimal.</translation>
    </message>
</context>
<context>
    <name>Ks2DMatrixForm</name>
    <message>
        <source>Show Info</source>
        <translation>Afficher les infos</translation>
    </message>
    <message>
        <source>2D Matrix Viewer</source>
        <translation>Matrice 2D</translation>
    </message>
    <message>
        <source>One of these properties is not valid: HChannel Count=%3 VChannel Count=%4</source>
        <translation>L&apos;une de ces propriétés n&apos;est pas valide : nombre de voies H=%3, nombre de voies V=%4</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informations</translation>
    </message>
    <message>
        <source>Freeze</source>
        <translation>Figer</translation>
    </message>
    <message>
        <source>Expand display</source>
        <translation>Agrandir l&apos;affichage</translation>
    </message>
    <message>
        <source>Full frames only</source>
        <translation>Trames complètes uniquement</translation>
    </message>
    <message>
        <source>Invert horizontal</source>
        <translation>Inverser l&apos;horizontale</translation>
    </message>
    <message>
        <source>Invert vertical</source>
        <translation>Inverser la verticale</translation>
    </message>
    <message>
        <source>Rotate</source>
        <translation>Pivoter</translation>
    </message>
    <message>
        <source>Out of range B&amp;W</source>
        <translation>Hors plage en N&amp;B</translation>
    </message>
    <message>
        <source>HFOV</source>
        <translation>Champ H</translation>
    </message>
    <message>
        <source>VFOV</source>
        <translation>Champ V</translation>
    </message>
    <message>
        <source>Color Map</source>
        <translation>Palette de couleurs</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Log scale</source>
        <translation>Échelle logarithmique</translation>
    </message>
    <message>
        <source>Flag</source>
        <translation>Indicateur</translation>
    </message>
    <message>
        <source>Zone of interest</source>
        <translation>Zone d&apos;intérêt</translation>
    </message>
    <message>
        <source>Starting channel index (top left)</source>
        <translation>Indice de la première voie (en haut à gauche)</translation>
    </message>
    <message>
        <source>Ending channel index (bottom right)</source>
        <translation>Indice de la dernière voie (en bas à droite)</translation>
    </message>
    <message>
        <source>Filters</source>
        <translation>Filtres</translation>
    </message>
    <message>
        <source>Hide Info</source>
        <translation>Masquer les infos</translation>
    </message>
</context>
<context>
    <name>Ks2DMatrixWidget</name>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>H Channel: %1</source>
        <translation>Voie H : %1</translation>
    </message>
    <message>
        <source>V Channel: %1</source>
        <translation>Voie V : %1</translation>
    </message>
    <message>
        <source>Channel: %1</source>
        <translation>Voie : %1</translation>
    </message>
    <message>
        <source>Distance: %L1</source>
        <translation>Distance : %L1</translation>
    </message>
    <message>
        <source>Amplitude: %L1</source>
        <translation>Amplitude : %L1</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Coordinates: %L1, %L2, %L3</source>
        <translation>&lt;br/&gt;Coordonnées : %L1 ; %L2 ; %L3</translation>
    </message>
    <message>
        <source>Timestamp: %1</source>
        <translation>Horodatage : %1</translation>
    </message>
</context>
<context>
    <name>Ks3DViewerContainer</name>
    <message>
        <source>3D Viewer</source>
        <translation>Vue 3D</translation>
    </message>
</context>
<context>
    <name>Ks3DViewerForm</name>
    <message>
        <source>Shapes</source>
        <translation>Formes</translation>
    </message>
    <message>
        <source>Points</source>
        <translation>Points</translation>
    </message>
    <message>
        <source>Faces</source>
        <translation>Faces</translation>
    </message>
    <message>
        <source>Cubes</source>
        <translation>Cubes</translation>
    </message>
    <message>
        <source>Sensor Position</source>
        <translation>Position du capteur</translation>
    </message>
    <message>
        <source>X:</source>
        <translation>X :</translation>
    </message>
    <message>
        <source>Y:</source>
        <translation>Y :</translation>
    </message>
    <message>
        <source>Z:</source>
        <translation>Z :</translation>
    </message>
    <message>
        <source>Yaw:</source>
        <translation>Lacet :</translation>
    </message>
    <message>
        <source>Pitch:</source>
        <translation>Tangage :</translation>
    </message>
    <message>
        <source>Roll:</source>
        <translation>Roulis :</translation>
    </message>
    <message>
        <source>Color Options</source>
        <translation>Options de couleur</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Color range:</source>
        <translation>Plage de couleurs :</translation>
    </message>
    <message>
        <source>Amplitude display limits:</source>
        <translation>Limites d&apos;affichage de l&apos;amplitude :</translation>
    </message>
    <message>
        <source>Distance display limits:</source>
        <translation>Limites d&apos;affichage de la distance :</translation>
    </message>
    <message>
        <source>Log Scale</source>
        <translation>Échelle logarithmique</translation>
    </message>
    <message>
        <source>Other Options</source>
        <translation>Autres options</translation>
    </message>
    <message>
        <source>Display axis</source>
        <translation>Afficher les axes</translation>
    </message>
    <message>
        <source>Display FOV</source>
        <translation>Afficher le champ de vue</translation>
    </message>
    <message>
        <source>Invert X</source>
        <translation>Inverser X</translation>
    </message>
    <message>
        <source>Invert Y</source>
        <translation>Inverser Y</translation>
    </message>
    <message>
        <source>Invert Z</source>
        <translation>Inverser Z</translation>
    </message>
    <message>
        <source>Freeze</source>
        <translation>Figer</translation>
    </message>
</context>
<context>
    <name>Ks3DViewerImpl</name>
    <message>
        <source>3D Viewer</source>
        <translation>Vue 3D</translation>
    </message>
    <message>
        <source>H Channel:  %1</source>
        <translation>Voie H : %1</translation>
    </message>
    <message>
        <source>&lt;br/&gt;V Channel:  %1</source>
        <translation>&lt;br/&gt;Voie V : %1</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Distance: </source>
        <translation>&lt;br/&gt;Distance : </translation>
    </message>
    <message>
        <source>&lt;br/&gt;Amplitude: </source>
        <translation>&lt;br/&gt;Amplitude : </translation>
    </message>
    <message>
        <source>&lt;br/&gt;Coordinates: %L1, %L2, %L3</source>
        <translation>&lt;br/&gt;Coordonnées : %L1 ; %L2 ; %L3</translation>
    </message>
    <message>
        <source>&lt;br/&gt;Timestamp: </source>
        <translation>&lt;br/&gt;Horodatage : </translation>
    </message>
    <message>
        <source>Points Shape</source>
        <translation>Forme des points</translation>
    </message>
    <message>
        <source>Sensor Position</source>
        <translation>Position du capteur</translation>
    </message>
    <message>
        <source>Color Options</source>
        <translation>Options de couleur</translation>
    </message>
    <message>
        <source>Other Options</source>
        <translation>Autres options</translation>
    </message>
    <message>
        <source>Points</source>
        <translation>Points</translation>
    </message>
    <message>
        <source>Planes</source>
        <translation>Plans</translation>
    </message>
    <message>
        <source>Cubes</source>
        <translation>Cubes</translation>
    </message>
    <message>
        <source>X:</source>
        <translation>X :</translation>
    </message>
    <message>
        <source>Y:</source>
        <translation>Y :</translation>
    </message>
    <message>
        <source>Z:</source>
        <translation>Z :</translation>
    </message>
    <message>
        <source>Yaw:</source>
        <translation>Lacet :</translation>
    </message>
    <message>
        <source>Pitch:</source>
        <translation>Tangage :</translation>
    </message>
    <message>
        <source>Roll:</source>
        <translation>Roulis :</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Flag</source>
        <translation>Indicateur</translation>
    </message>
    <message>
        <source>Log scale</source>
        <translation>Échelle logarithmique</translation>
    </message>
    <message>
        <source>Min color:</source>
        <translation>Couleur min. :</translation>
    </message>
    <message>
        <source>Max color:</source>
        <translation>Couleur max. :</translation>
    </message>
    <message>
        <source>Amplitude display limits:</source>
        <translation>Limites d&apos;affichage de l&apos;amplitude :</translation>
    </message>
    <message>
        <source>Distance display limits:</source>
        <translation>Limites d&apos;affichage de la distance :</translation>
    </message>
    <message>
        <source>Display axis</source>
        <translation>Afficher les axes</translation>
    </message>
    <message>
        <source>Display FOV</source>
        <translation>Afficher le champ de vue</translation>
    </message>
    <message>
        <source>Invert X</source>
        <translation>Inverser X</translation>
    </message>
    <message>
        <source>Invert Y</source>
        <translation>Inverser Y</translation>
    </message>
    <message>
        <source>Invert Z</source>
        <translation>Inverser Z</translation>
    </message>
    <message>
        <source>Swap X &amp; Y</source>
        <translation>Permuter X &amp; Y</translation>
    </message>
    <message>
        <source>Swap X &amp; Z</source>
        <translation>Permuter X &amp; Z</translation>
    </message>
    <message>
        <source>Swap Y &amp; Z</source>
        <translation>Permuter Y &amp; Z</translation>
    </message>
    <message>
        <source>Full frames only</source>
        <translation>Trames complètes uniquement</translation>
    </message>
    <message>
        <source>Freeze</source>
        <translation>Figer</translation>
    </message>
    <message>
        <source>Background Color</source>
        <translation>Couleur de fond</translation>
    </message>
    <message>
        <source>Background Grid</source>
        <translation>Grille de fond</translation>
    </message>
</context>
<context>
    <name>Ks3DViewerWidget</name>
    <message>
        <source>The 3D view needs OpenGL 2.0 with fixed-function drawing.</source>
        <translation>La vue 3D nécessite OpenGL 2.0 avec le pipeline fixe.</translation>
    </message>
</context>
<context>
    <name>KsBitEditor</name>
    <message>
        <source>Property 0x%1 is not a bitfield</source>
        <translation>La propriété 0x%1 n&apos;est pas un champ de bits</translation>
    </message>
</context>
<context>
    <name>KsBitFieldEditor</name>
    <message>
        <source>Property 0x%1 is not a bitfield</source>
        <translation>La propriété 0x%1 n&apos;est pas un champ de bits</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
</context>
<context>
    <name>KsCheckBox</name>
    <message>
        <source>Property 0x%1 is not a boolean</source>
        <translation>La propriété 0x%1 n&apos;est pas un booléen</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
    <message>
        <source>Property 0x%1 is not a bitfield</source>
        <translation>La propriété 0x%1 n&apos;est pas un champ de bits</translation>
    </message>
</context>
<context>
    <name>KsCodeUpdateDialog</name>
    <message>
        <source>Code Update</source>
        <translation>Mise à jour du micrologiciel</translation>
    </message>
    <message>
        <source>The upgrade process takes a few seconds and should not be interrupted.</source>
        <translation>La mise à jour prend quelques secondes et ne doit pas être interrompue.</translation>
    </message>
    <message>
        <source>Only use the Cancel button if the progress bar is stuck for more than 60 seconds.</source>
        <translation>N&apos;utilisez le bouton Annuler que si la barre de progression reste bloquée plus de 60 secondes.</translation>
    </message>
    <message>
        <source>The device will reset at the end of the upgrade and you will have to reconnect.</source>
        <translation>L&apos;appareil redémarrera à la fin de la mise à jour et vous devrez vous reconnecter.</translation>
    </message>
    <message>
        <source>The update process failed. See error log for more details.</source>
        <translation>La mise à jour a échoué. Consultez le journal des erreurs pour plus de détails.</translation>
    </message>
    <message>
        <source>The update process completed successfully.</source>
        <translation>La mise à jour s&apos;est terminée avec succès.</translation>
    </message>
    <message>
        <source>Cancelling the update may leave your device in an unusable state.</source>
        <translation>Annuler la mise à jour peut laisser votre appareil inutilisable.</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel?</source>
        <translation>Voulez-vous vraiment annuler ?</translation>
    </message>
</context>
<context>
    <name>KsComboBox</name>
    <message>
        <source>Property 0x%1 is not an enum</source>
        <translation>La propriété 0x%1 n&apos;est pas une énumération</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
    <message>
        <source>Property 0x%1 is not a bitfield</source>
        <translation>La propriété 0x%1 n&apos;est pas un champ de bits</translation>
    </message>
</context>
<context>
    <name>KsConnectionDialog</name>
    <message>
        <source>Select a connection type</source>
        <translation>Choisissez un type de connexion</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connecter</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Connexion</translation>
    </message>
</context>
<context>
    <name>KsConnectionEthernetWidget</name>
    <message>
        <source>Sensor(s) available on network</source>
        <translation>Capteur(s) disponible(s) sur le réseau</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Device Type</source>
        <translation>Type d&apos;appareil</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>IP address: </source>
        <translation>Adresse IP : </translation>
    </message>
    <message>
        <source>Port: </source>
        <translation>Port : </translation>
    </message>
    <message>
        <source>Unknown device</source>
        <translation>Appareil inconnu</translation>
    </message>
    <message>
        <source>Select a device in the list or fill the IP and port fields.</source>
        <translation>Sélectionnez un appareil dans la liste ou renseignez l&apos;adresse IP et le port.</translation>
    </message>
    <message>
        <source>The port must be a number from 1 to 65535.</source>
        <translation>Le port doit être un nombre de 1 à 65535.</translation>
    </message>
    <message>
        <source>Cannot connect to this sensor</source>
        <translation>Impossible de se connecter à ce capteur</translation>
    </message>
</context>
<context>
    <name>KsDataLogger</name>
    <message>
        <source>Failed to create logging destination folder.</source>
        <translation>Impossible de créer le dossier de destination de la journalisation.</translation>
    </message>
    <message>
        <source>Data logging stopped, cannot write %1: %2</source>
        <translation>Journalisation des données arrêtée, impossible d&apos;écrire %1 : %2</translation>
    </message>
</context>
<context>
    <name>KsDebugForm</name>
    <message>
        <source>Debug</source>
        <translation>Débogage</translation>
    </message>
    <message>
        <source>Basic</source>
        <translation>Simple</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Avancé</translation>
    </message>
    <message>
        <source>IDs</source>
        <translation>IDs</translation>
    </message>
    <message>
        <source>Invalid command length: %1.</source>
        <translation>Longueur de commande invalide : %1.</translation>
    </message>
    <message>
        <source>The address 0x%1 does not fit in 16 bits on this device.</source>
        <translation>L&apos;adresse 0x%1 ne tient pas sur 16 bits pour cet appareil.</translation>
    </message>
    <message>
        <source>Values and length are inconsistent.</source>
        <translation>Les valeurs ne correspondent pas à la longueur.</translation>
    </message>
    <message>
        <source>Values hold a character that is not a hexadecimal digit.</source>
        <translation>Les valeurs contiennent un caractère qui n&apos;est pas un chiffre hexadécimal.</translation>
    </message>
</context>
<context>
    <name>KsDetectionFilterDialog</name>
    <message>
        <source>Detections Flags Filter</source>
        <translation>Filtre des indicateurs de détection</translation>
    </message>
</context>
<context>
    <name>KsDetectionFilterWidget</name>
    <message>
        <source>Flags filter:</source>
        <translation>Filtre des indicateurs :</translation>
    </message>
</context>
<context>
    <name>KsDeviceNameSettingsForm</name>
    <message>
        <source>Device Name</source>
        <translation>Nom de l&apos;appareil</translation>
    </message>
</context>
<context>
    <name>KsDoubleSpinBox</name>
    <message>
        <source>Property 0x%1 is not a float</source>
        <translation>La propriété 0x%1 n&apos;est pas un flottant</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
</context>
<context>
    <name>KsEchoForm</name>
    <message>
        <source>Raw Detections</source>
        <translation>Détections brutes</translation>
    </message>
    <message>
        <source>Min amplitude:</source>
        <translation>Amplitude min. :</translation>
    </message>
    <message>
        <source>Max amplitude:</source>
        <translation>Amplitude max. :</translation>
    </message>
    <message>
        <source>Min distance:</source>
        <translation>Distance min. :</translation>
    </message>
    <message>
        <source>Max distance:</source>
        <translation>Distance max. :</translation>
    </message>
    <message>
        <source>Freeze</source>
        <translation>Figer</translation>
    </message>
    <message>
        <source>Seg</source>
        <translation>Seg.</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Coordinates</source>
        <translation>Coordonnées</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Indicateurs</translation>
    </message>
    <message>
        <source>Timestamp</source>
        <translation>Horodatage</translation>
    </message>
    <message>
        <source>Dist. Median</source>
        <translation>Dist. médiane</translation>
    </message>
    <message>
        <source>Amp. Median</source>
        <translation>Ampl. médiane</translation>
    </message>
    <message>
        <source>Std Dev.</source>
        <translation>Écart-type</translation>
    </message>
    <message>
        <source>Channel filter:</source>
        <translation>Filtre des voies :</translation>
    </message>
    <message>
        <source>List of channels or range (see tooltip for more info)</source>
        <translation>Liste ou plage de voies (détails dans l&apos;infobulle)</translation>
    </message>
    <message>
        <source>Too much detections, use the filter to display the required detections</source>
        <translation>Trop de détections : utilisez le filtre pour n&apos;afficher que celles qui vous intéressent</translation>
    </message>
</context>
<context>
    <name>KsEchoesGraph</name>
    <message>
        <source>Segment</source>
        <translation>Segment</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Reset View</source>
        <translation>Réinitialiser la vue</translation>
    </message>
</context>
<context>
    <name>KsFlagColorPicker</name>
    <message>
        <source>Flag colors:</source>
        <translation>Couleurs des indicateurs :</translation>
    </message>
</context>
<context>
    <name>KsFlagColorPickerDialog</name>
    <message>
        <source>Flag Color Filter</source>
        <translation>Couleurs des indicateurs</translation>
    </message>
    <message>
        <source>Choose the color of each flag - Ordered by priority</source>
        <translation>Choisissez la couleur de chaque indicateur, par ordre de priorité</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1 : %2</translation>
    </message>
    <message>
        <source>%1: not defined</source>
        <translation>%1 : non défini</translation>
    </message>
    <message>
        <source>Flag Color</source>
        <translation>Couleur de l&apos;indicateur</translation>
    </message>
    <message>
        <source>Duplicate flag</source>
        <translation>Indicateur en double</translation>
    </message>
    <message>
        <source>Flag error</source>
        <translation>Erreur d&apos;indicateur</translation>
    </message>
</context>
<context>
    <name>KsGroupBox</name>
    <message>
        <source>Property 0x%1 is not a boolean</source>
        <translation>La propriété 0x%1 n&apos;est pas un booléen</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
    <message>
        <source>Property 0x%1 is not a bitfield</source>
        <translation>La propriété 0x%1 n&apos;est pas un champ de bits</translation>
    </message>
</context>
<context>
    <name>KsKCProperty</name>
    <message>
        <source>Invalid property</source>
        <translation>Propriété invalide</translation>
    </message>
    <message>
        <source>Property %1 (%2) is not modifiable</source>
        <translation>La propriété %1 (%2) n&apos;est pas modifiable</translation>
    </message>
    <message>
        <source>Property has an invalid size to check validity</source>
        <translation>La taille de la propriété ne permet pas d&apos;en vérifier la validité</translation>
    </message>
    <message>
        <source>Indexer not supported for bitfield</source>
        <translation>Indexeur non pris en charge pour un champ de bits</translation>
    </message>
    <message>
        <source>Property type not handled</source>
        <translation>Type de propriété non pris en charge</translation>
    </message>
</context>
<context>
    <name>KsKCResultProvider</name>
    <message>
        <source>Invalid provider</source>
        <translation>Fournisseur de résultats invalide</translation>
    </message>
</context>
<context>
    <name>KsLineEdit</name>
    <message>
        <source>Property 0x%1 is not a text</source>
        <translation>La propriété 0x%1 n&apos;est pas un texte</translation>
    </message>
</context>
<context>
    <name>KsOperationLog</name>
    <message>
        <source>Unknown type</source>
        <translation>Type inconnu</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Erreur</translation>
    </message>
    <message>
        <source>Text type id already exist</source>
        <translation>Cet identifiant de type de texte existe déjà</translation>
    </message>
    <message>
        <source>Default id (%1) and error id (%2) must not be redefined</source>
        <translation>Les identifiants par défaut (%1) et d&apos;erreur (%2) ne doivent pas être redéfinis</translation>
    </message>
</context>
<context>
    <name>KsOperationLogColorPicker</name>
    <message>
        <source>Color Configuration</source>
        <translation>Configuration des couleurs</translation>
    </message>
    <message>
        <source>Text color</source>
        <translation>Couleur du texte</translation>
    </message>
</context>
<context>
    <name>KsPluginInstaller</name>
    <message>
        <source>Fetching info from server</source>
        <translation>Récupération des informations sur le serveur</translation>
    </message>
    <message>
        <source>Invalid data received</source>
        <translation>Données reçues invalides</translation>
    </message>
    <message>
        <source>Checksum mismatch: nothing installed</source>
        <translation>Somme de contrôle incorrecte : rien n&apos;a été installé</translation>
    </message>
    <message>
        <source>Could not open %1 for writing: %2</source>
        <translation>Impossible d&apos;ouvrir %1 en écriture : %2</translation>
    </message>
    <message>
        <source>Could not install %1: %2</source>
        <translation>Impossible d&apos;installer %1 : %2</translation>
    </message>
</context>
<context>
    <name>KsPluginManager</name>
    <message>
        <source>Invalid plugin server address</source>
        <translation>Adresse du serveur de plugins invalide</translation>
    </message>
    <message>
        <source>Invalid data received</source>
        <translation>Données reçues invalides</translation>
    </message>
    <message>
        <source>%1: a library named %2 is already loaded from %3</source>
        <translation>%1 : une bibliothèque nommée %2 est déjà chargée depuis %3</translation>
    </message>
    <message>
        <source>Missing dependency: </source>
        <translation>Dépendance manquante : </translation>
    </message>
    <message>
        <source>Wrong dependency major version: %1 ≠ %2</source>
        <translation>Version majeure de dépendance incorrecte : %1 ≠ %2</translation>
    </message>
    <message>
        <source>Wrong dependency minor version: %1 ≠ %2</source>
        <translation>Version mineure de dépendance incorrecte : %1 ≠ %2</translation>
    </message>
    <message>
        <source>No plugin server address is set: write the key %1 in the group [%2] of %3, for example %1=https://plugins.example.com:8443 (https, a host and an optional port, no path)</source>
        <translation>Aucune adresse de serveur de plugins n&apos;est configurée : écrivez la clé %1 dans le groupe [%2] de %3, par exemple %1=https://plugins.example.com:8443 (https, un hôte et un port facultatif, sans chemin)</translation>
    </message>
</context>
<context>
    <name>KsPluginManagerForm</name>
    <message>
        <source>Filter</source>
        <translation>Filtrer</translation>
    </message>
    <message>
        <source>Install plugin</source>
        <translation>Installer un plugin</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Activé</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Infos</source>
        <translation>Infos</translation>
    </message>
    <message>
        <source>Core</source>
        <translation>Cœur</translation>
    </message>
    <message>
        <source>Sensors</source>
        <translation>Capteurs</translation>
    </message>
    <message>
        <source>Production</source>
        <translation>Production</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Autres</translation>
    </message>
    <message>
        <source>Errors</source>
        <translation>Erreurs</translation>
    </message>
    <message>
        <source>Description</source>
        <translation>Description</translation>
    </message>
    <message>
        <source>Installed Version</source>
        <translation>Version installée</translation>
    </message>
    <message>
        <source>Available Version</source>
        <translation>Version disponible</translation>
    </message>
    <message>
        <source>Install: </source>
        <translation>Installer : </translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Installer</translation>
    </message>
</context>
<context>
    <name>KsRadioButton</name>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
    <message>
        <source>Property 0x%1 is not a bitfield</source>
        <translation>La propriété 0x%1 n&apos;est pas un champ de bits</translation>
    </message>
</context>
<context>
    <name>KsRadioGroup</name>
    <message>
        <source>Property 0x%1 is not an enum</source>
        <translation>La propriété 0x%1 n&apos;est pas une énumération</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
</context>
<context>
    <name>KsRecordPlayerForm</name>
    <message>
        <source>Record Replay</source>
        <translation>Relecture d&apos;enregistrement</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Parcourir</translation>
    </message>
    <message>
        <source>Click to select a record file to play.</source>
        <translation>Cliquez pour choisir le fichier d&apos;enregistrement à relire.</translation>
    </message>
    <message>
        <source>N/A</source>
        <translation>N/D</translation>
    </message>
    <message>
        <source>Position:</source>
        <translation>Position :</translation>
    </message>
    <message>
        <source>Playback speed:</source>
        <translation>Vitesse de relecture :</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>Loop</source>
        <translation>En boucle</translation>
    </message>
    <message>
        <source>Stop continuous replay of recorded data.</source>
        <translation>Arrêter la relecture continue des données enregistrées.</translation>
    </message>
    <message>
        <source>Start continuous replay of recorded data.</source>
        <translation>Lancer la relecture continue des données enregistrées.</translation>
    </message>
    <message>
        <source>Move to previous frame in record file.</source>
        <translation>Aller à la trame précédente de l&apos;enregistrement.</translation>
    </message>
    <message>
        <source>Move to next frame in record file</source>
        <translation>Aller à la trame suivante de l&apos;enregistrement</translation>
    </message>
    <message>
        <source>Move this slider to rapidly move within the recorded data.</source>
        <translation>Déplacez ce curseur pour parcourir rapidement les données enregistrées.</translation>
    </message>
    <message>
        <source>Move this slider to change the play speed.</source>
        <translation>Déplacez ce curseur pour changer la vitesse de relecture.</translation>
    </message>
    <message>
        <source>In continuous replay, automatically loop back to the beginning when end is reached.</source>
        <translation>En relecture continue, revenir automatiquement au début une fois la fin atteinte.</translation>
    </message>
    <message>
        <source>Cannot instanciate a record player for this recording</source>
        <translation>Impossible de créer un lecteur pour cet enregistrement</translation>
    </message>
    <message>
        <source>Cannot instanciate a sensor for this recording</source>
        <translation>Impossible de créer un capteur pour cet enregistrement</translation>
    </message>
    <message>
        <source> Record Files </source>
        <translation> – fichiers d&apos;enregistrement </translation>
    </message>
    <message>
        <source>All Files (*)</source>
        <translation>Tous les fichiers (*)</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>Impossible d&apos;ouvrir %1 : %2</translation>
    </message>
    <message>
        <source>%1 is damaged: %2</source>
        <translation>%1 est endommagé : %2</translation>
    </message>
    <message>
        <source>%1 is damaged: %2 at frame %3</source>
        <translation>%1 est endommagé : %2 à la trame %3</translation>
    </message>
    <message>
        <source>unexpected end of file</source>
        <translation>fin de fichier inattendue</translation>
    </message>
</context>
<context>
    <name>KsSegmentsWidget</name>
    <message>
        <source>%1-%2</source>
        <translation>%1-%2</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Tous</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Activer</translation>
    </message>
</context>
<context>
    <name>KsSensorBase</name>
    <message>
        <source>Approximate range</source>
        <translation>Portée approximative</translation>
    </message>
    <message>
        <source>Refresh rate</source>
        <translation>Fréquence de rafraîchissement</translation>
    </message>
    <message>
        <source>%v Hz</source>
        <translation>%v Hz</translation>
    </message>
    <message>
        <source>Measurement rate:</source>
        <translation>Fréquence de mesure :</translation>
    </message>
    <message>
        <source>Module</source>
        <translation>Module</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Nom</translation>
    </message>
    <message>
        <source>FPGA version</source>
        <translation>Version FPGA</translation>
    </message>
    <message>
        <source>Group ID number</source>
        <translation>Numéro d&apos;identifiant de groupe</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>Numéro de série</translation>
    </message>
    <message>
        <source>Part number</source>
        <translation>Référence</translation>
    </message>
    <message>
        <source>Software part number</source>
        <translation>Référence logicielle</translation>
    </message>
    <message>
        <source>Device:</source>
        <translation>Appareil :</translation>
    </message>
    <message>
        <source>Accumulation</source>
        <translation>Accumulation</translation>
    </message>
    <message>
        <source>Oversampling</source>
        <translation>Suréchantillonnage</translation>
    </message>
    <message>
        <source>CPU load:</source>
        <translation>Charge CPU :</translation>
    </message>
    <message>
        <source>Valid</source>
        <translation>Valide</translation>
    </message>
    <message>
        <source> Binary Files (*.txb *.dfu)</source>
        <translation> – fichiers binaires (*.txb *.dfu)</translation>
    </message>
    <message>
        <source>Error while update measurement rate: </source>
        <translation>Erreur lors de la mise à jour de la fréquence de mesure : </translation>
    </message>
    <message>
        <source>No device name</source>
        <translation>Aucun nom d&apos;appareil</translation>
    </message>
    <message>
        <source>Cannot create the recording folder %1</source>
        <translation>Impossible de créer le dossier d&apos;enregistrement %1</translation>
    </message>
    <message>
        <source>FPGA flash</source>
        <translation>Flash FPGA</translation>
    </message>
    <message>
        <source>Processor flash</source>
        <translation>Flash processeur</translation>
    </message>
    <message>
        <source>EEPROM</source>
        <translation>EEPROM</translation>
    </message>
    <message>
        <source>FPGA register</source>
        <translation>Registre FPGA</translation>
    </message>
    <message>
        <source>ASIC register</source>
        <translation>Registre ASIC</translation>
    </message>
    <message>
        <source>Define a memory type name in KsDeviceBase::GetMemoryTypeName</source>
        <translation>Définir un nom de type de mémoire dans KsDeviceBase::GetMemoryTypeName</translation>
    </message>
    <message>
        <source>Measured refresh rate</source>
        <translation>Fréquence de rafraîchissement mesurée</translation>
    </message>
    <message>
        <source>Flag filter</source>
        <translation>Filtre des indicateurs</translation>
    </message>
    <message>
        <source>Enable flag filter</source>
        <translation>Activer le filtre des indicateurs</translation>
    </message>
    <message>
        <source>Detection range</source>
        <translation>Portée de détection</translation>
    </message>
    <message>
        <source>Theoretical refresh rate</source>
        <translation>Fréquence de rafraîchissement théorique</translation>
    </message>
    <message>
        <source>Current selected vertical ligne</source>
        <translation>Ligne verticale sélectionnée</translation>
    </message>
    <message>
        <source>Current submodule</source>
        <translation>Sous-module courant</translation>
    </message>
    <message>
        <source>Max amplitude</source>
        <translation>Amplitude max.</translation>
    </message>
    <message>
        <source>Cannot find a section in the configuration file</source>
        <translation>Aucune section trouvée dans le fichier de configuration</translation>
    </message>
    <message>
        <source>Configuration file has no header</source>
        <translation>Le fichier de configuration n&apos;a pas d&apos;en-tête</translation>
    </message>
    <message>
        <source>Cannot find a main section in the configuration file</source>
        <translation>Aucune section principale trouvée dans le fichier de configuration</translation>
    </message>
    <message>
        <source>no frames arriving</source>
        <translation>aucune trame reçue</translation>
    </message>
    <message>
        <source>the status request failed</source>
        <translation>la demande d&apos;état a échoué</translation>
    </message>
    <message>
        <source>no answer to the status request</source>
        <translation>pas de réponse à la demande d&apos;état</translation>
    </message>
    <message>
        <source>the sensor closed the connection</source>
        <translation>le capteur a fermé la connexion</translation>
    </message>
    <message>
        <source>the status request failed: %1</source>
        <translation>la demande d&apos;état a échoué : %1</translation>
    </message>
    <message>
        <source>connection lost</source>
        <translation>connexion perdue</translation>
    </message>
    <message>
        <source>the recorder gave no reason</source>
        <translation>l&apos;enregistreur n&apos;a donné aucune raison</translation>
    </message>
    <message>
        <source>Recording stopped, cannot write %1</source>
        <translation>Enregistrement arrêté, impossible d&apos;écrire %1</translation>
    </message>
    <message>
        <source>Cannot create the recording folder %1: %2</source>
        <translation>Impossible de créer le dossier d&apos;enregistrement %1 : %2</translation>
    </message>
</context>
<context>
    <name>KsSensorUi</name>
    <message>
        <source>Configuration</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Action</translation>
    </message>
    <message>
        <source>Save Configuration</source>
        <translation>Enregistrer la configuration</translation>
    </message>
    <message>
        <source>Load Configuration</source>
        <translation>Charger une configuration</translation>
    </message>
    <message>
        <source>Advanced recording</source>
        <translation>Enregistrement avancé</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Appliquer</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mise à jour</translation>
    </message>
    <message>
        <source>Debug</source>
        <translation>Débogage</translation>
    </message>
    <message>
        <source>State</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Raw Detections</source>
        <translation>Détections brutes</translation>
    </message>
    <message>
        <source>2D Matrix Viewer</source>
        <translation>Matrice 2D</translation>
    </message>
    <message>
        <source>3D Viewer</source>
        <translation>Vue 3D</translation>
    </message>
    <message>
        <source>ATTENTION</source>
        <translation>ATTENTION</translation>
    </message>
    <message>
        <source>Sensor configuration changed. Click the &quot;Apply&quot; icon to confirm.</source>
        <translation>La configuration du capteur a changé. Cliquez sur l&apos;icône « Appliquer » pour confirmer.</translation>
    </message>
    <message>
        <source>Stop Data Logging</source>
        <translation>Arrêter la journalisation des données</translation>
    </message>
    <message>
        <source>Start Data Logging</source>
        <translation>Démarrer la journalisation des données</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>Arrêter l&apos;enregistrement</translation>
    </message>
    <message>
        <source>Start Recording</source>
        <translation>Démarrer l&apos;enregistrement</translation>
    </message>
    <message>
        <source>Do you really want to reset?</source>
        <translation>Voulez-vous vraiment réinitialiser le capteur ?</translation>
    </message>
    <message>
        <source>Cannot display requested widget</source>
        <translation>Impossible d&apos;afficher la fenêtre demandée</translation>
    </message>
    <message>
        <source> Configuration Files (*.txo)</source>
        <translation> – fichiers de configuration (*.txo)</translation>
    </message>
    <message>
        <source>All Files (*.*)</source>
        <translation>Tous les fichiers (*.*)</translation>
    </message>
    <message>
        <source>Widget to automatically stop a recording</source>
        <translation>Arrêt automatique de l&apos;enregistrement</translation>
    </message>
    <message>
        <source>Stop Condition</source>
        <translation>Condition d&apos;arrêt</translation>
    </message>
    <message>
        <source>Manual</source>
        <translation>Manuel</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Durée</translation>
    </message>
    <message>
        <source>Frame number</source>
        <translation>Nombre de trames</translation>
    </message>
    <message>
        <source>Time (seconds)</source>
        <translation>Durée (secondes)</translation>
    </message>
    <message>
        <source>Frame count</source>
        <translation>Nombre de trames</translation>
    </message>
    <message>
        <source>Enter Comment</source>
        <translation>Saisir un commentaire</translation>
    </message>
    <message>
        <source>Comment (optional):</source>
        <translation>Commentaire (facultatif) :</translation>
    </message>
    <message>
        <source>This file was saved with the following information:</source>
        <translation>Ce fichier a été enregistré avec les informations suivantes :</translation>
    </message>
    <message>
        <source>Date: </source>
        <translation>Date : </translation>
    </message>
    <message>
        <source>Name: </source>
        <translation>Nom : </translation>
    </message>
    <message>
        <source>Comment: </source>
        <translation>Commentaire : </translation>
    </message>
    <message>
        <source>Serial number: </source>
        <translation>Numéro de série : </translation>
    </message>
    <message>
        <source>Are you sure you want to load this file to the currently connected %1 sensor?</source>
        <translation>Voulez-vous vraiment charger ce fichier dans le capteur %1 actuellement connecté ?</translation>
    </message>
    <message>
        <source>Cannot find a section in the configuration file</source>
        <translation>Aucune section trouvée dans le fichier de configuration</translation>
    </message>
    <message>
        <source>Configuration file has no header</source>
        <translation>Le fichier de configuration n&apos;a pas d&apos;en-tête</translation>
    </message>
    <message>
        <source>Cannot find a main section in the configuration file</source>
        <translation>Aucune section principale trouvée dans le fichier de configuration</translation>
    </message>
</context>
<context>
    <name>KsSerialPortForm</name>
    <message>
        <source>Serial Port Viewer</source>
        <translation>Visualiseur de port série</translation>
    </message>
    <message>
        <source>Baud rate:</source>
        <translation>Débit (bauds) :</translation>
    </message>
    <message>
        <source>Parity:</source>
        <translation>Parité :</translation>
    </message>
    <message>
        <source>Stop bits:</source>
        <translation>Bits d&apos;arrêt :</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>Adresse :</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Démarrer</translation>
    </message>
    <message>
        <source>Segment</source>
        <translation>Segment</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Amplitude</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Indicateurs</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucune</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Impaire</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Paire</translation>
    </message>
    <message>
        <source>Unable to connect to this port (%1)!</source>
        <translation>Impossible de se connecter à ce port (%1) !</translation>
    </message>
    <message>
        <source>Unable to communicate with the device!</source>
        <translation>Impossible de communiquer avec l&apos;appareil !</translation>
    </message>
    <message>
        <source>No listener available for this device type (%1)!</source>
        <translation>Aucun écouteur disponible pour ce type d&apos;appareil (%1) !</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Arrêter</translation>
    </message>
    <message>
        <source>Error when reading detections: %1</source>
        <translation>Erreur à la lecture des détections : %1</translation>
    </message>
</context>
<context>
    <name>KsSpinBox</name>
    <message>
        <source>Property 0x%1 is not an integer</source>
        <translation>La propriété 0x%1 n&apos;est pas un entier</translation>
    </message>
    <message>
        <source>Index %1 of property 0x%2 does not exist</source>
        <translation>L&apos;indice %1 de la propriété 0x%2 n&apos;existe pas</translation>
    </message>
</context>
<context>
    <name>KsStaticUi</name>
    <message>
        <source>Device</source>
        <translation>Appareil</translation>
    </message>
    <message>
        <source>Replay</source>
        <translation>Relecture</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connecter</translation>
    </message>
    <message>
        <source>User Guide</source>
        <translation>Guide d&apos;utilisation</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Affichage</translation>
    </message>
    <message>
        <source>disconnect</source>
        <translation>vous déconnecter</translation>
    </message>
    <message>
        <source>Some properties are modified.</source>
        <translation>Certaines propriétés ont été modifiées.</translation>
    </message>
    <message>
        <source>Do you really want to %1?</source>
        <translation>Voulez-vous vraiment %1 ?</translation>
    </message>
    <message>
        <source>close the application</source>
        <translation>fermer l&apos;application</translation>
    </message>
    <message>
        <source>The device you are connecting to has a non-standard firmware version.</source>
        <translation>L&apos;appareil auquel vous vous connectez a une version de micrologiciel non standard.</translation>
    </message>
    <message>
        <source>Contact technical support if you encounter problems.</source>
        <translation>Contactez le support technique si vous rencontrez des problèmes.</translation>
    </message>
    <message>
        <source>The device you are connecting to has a more recent firmware</source>
        <translation>L&apos;appareil auquel vous vous connectez a une version de micrologiciel plus récente</translation>
    </message>
    <message>
        <source>version than the configuration software on your computer.</source>
        <translation>que celle prise en charge par le logiciel de configuration de votre ordinateur.</translation>
    </message>
    <message>
        <source>Do you still want to connect?</source>
        <translation>Voulez-vous quand même vous connecter ?</translation>
    </message>
    <message>
        <source>The carrier firmware is older than supported and no updater is available.</source>
        <translation>Le micrologiciel de la carte porteuse est plus ancien que la version prise en charge et aucun outil de mise à jour n&apos;est disponible.</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Non connecté</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Déconnecter</translation>
    </message>
    <message>
        <source>Serial Port Viewer</source>
        <translation>Visualiseur de port série</translation>
    </message>
    <message>
        <source>Destination folder:</source>
        <translation>Dossier de destination :</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Parcourir</translation>
    </message>
    <message>
        <source>Maximum file size (MB):</source>
        <translation>Taille maximale de fichier (Mo) :</translation>
    </message>
    <message>
        <source>Maximum record time (minutes):</source>
        <translation>Durée maximale d&apos;enregistrement (minutes) :</translation>
    </message>
    <message>
        <source>Record type</source>
        <translation>Type d&apos;enregistrement</translation>
    </message>
    <message>
        <source>txl (binary)</source>
        <translation>txl (binaire)</translation>
    </message>
    <message>
        <source>Record debug information</source>
        <translation>Enregistrer les informations de débogage</translation>
    </message>
    <message>
        <source>kjr (text)</source>
        <translation>kjr (texte)</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>Recorder</source>
        <translation>Enregistreur</translation>
    </message>
    <message>
        <source>Data Logging</source>
        <translation>Journalisation des données</translation>
    </message>
    <message>
        <source>Connection to &quot;%1&quot; lost: %2.</source>
        <translation>Connexion à « %1 » perdue : %2.</translation>
    </message>
</context>
<context>
    <name>KsSystemStateForm</name>
    <message>
        <source>Device State</source>
        <translation>État de l&apos;appareil</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Température</translation>
    </message>
    <message>
        <source>Timers &amp;&amp; Load</source>
        <translation>Temporisateurs &amp;&amp; charge</translation>
    </message>
</context>
<context>
    <name>KsTableWidget</name>
    <message>
        <source>Property 0x%1 is not a bitfield nor a float</source>
        <translation>La propriété 0x%1 n&apos;est ni un champ de bits ni un flottant</translation>
    </message>
    <message>
        <source>Invalid property type</source>
        <translation>Type de propriété invalide</translation>
    </message>
</context>
<context>
    <name>KsTraceForm</name>
    <message>
        <source>Actions</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>Set Offsets</source>
        <translation>Régler les décalages</translation>
    </message>
    <message>
        <source>Traces at Their Normal Position</source>
        <translation>Traces à leur position normale</translation>
    </message>
    <message>
        <source>Separate Traces</source>
        <translation>Séparer les traces</translation>
    </message>
    <message>
        <source>Zoom</source>
        <translation>Zoom</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Tout</translation>
    </message>
    <message>
        <source>Previous</source>
        <translation>Précédent</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>Suivant</translation>
    </message>
    <message>
        <source>Show / Hide traces</source>
        <translation>Afficher / masquer les traces</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Réglages</translation>
    </message>
    <message>
        <source>Increase Trace Width</source>
        <translation>Épaissir les traces</translation>
    </message>
    <message>
        <source>Decrease Trace Width</source>
        <translation>Affiner les traces</translation>
    </message>
    <message>
        <source>Increase Trace Spacing</source>
        <translation>Espacer davantage les traces</translation>
    </message>
    <message>
        <source>Decrease Trace Spacing</source>
        <translation>Rapprocher les traces</translation>
    </message>
    <message>
        <source>Markers</source>
        <translation>Marqueurs</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucun</translation>
    </message>
    <message>
        <source>Square</source>
        <translation>Carré</translation>
    </message>
    <message>
        <source>Circle</source>
        <translation>Cercle</translation>
    </message>
    <message>
        <source>Invert Colors</source>
        <translation>Inverser les couleurs</translation>
    </message>
    <message>
        <source>View Grid</source>
        <translation>Afficher la grille</translation>
    </message>
    <message>
        <source>Show Detections</source>
        <translation>Afficher les détections</translation>
    </message>
    <message>
        <source>Display time base delays offset</source>
        <translation>Afficher le décalage des retards de la base de temps</translation>
    </message>
    <message>
        <source>Trace Display</source>
        <translation>Affichage des traces</translation>
    </message>
    <message>
        <source>Choose which segment to display.</source>
        <translation>Choisissez le segment à afficher.</translation>
    </message>
    <message>
        <source>List of channels or range (see tooltip for more info)</source>
        <translation>Liste ou plage de voies (détails dans l&apos;infobulle)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>KsTraceWidget</name>
    <message>
        <source>Unhandled error</source>
        <translation>Erreur non gérée</translation>
    </message>
</context>
<context>
    <name>KsUnits</name>
    <message>
        <source>meters</source>
        <translation>mètres</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>Meter</source>
        <translation>Mètre</translation>
    </message>
    <message>
        <source>Foot</source>
        <translation>Pied</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Température</translation>
    </message>
    <message>
        <source>Celsius</source>
        <translation>Celsius</translation>
    </message>
    <message>
        <source>Fahrenheit</source>
        <translation>Fahrenheit</translation>
    </message>
    <message>
        <source>Kelvin</source>
        <translation>Kelvin</translation>
    </message>
    <message>
        <source>Units</source>
        <translation>Unités</translation>
    </message>
</context>
<context>
    <name>KsUpdateSelectDialog</name>
    <message>
        <source>Code Update</source>
        <translation>Mise à jour du micrologiciel</translation>
    </message>
    <message>
        <source>File:</source>
        <translation>Fichier :</translation>
    </message>
    <message>
        <source>Browse</source>
        <translation>Parcourir</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>FPGA</source>
        <translation>FPGA</translation>
    </message>
    <message>
        <source>CPU</source>
        <translation>Processeur</translation>
    </message>
    <message>
        <source>Factory</source>
        <translation>Usine</translation>
    </message>
    <message>
        <source>ASIC</source>
        <translation>ASIC</translation>
    </message>
    <message>
        <source>Carrier board</source>
        <translation>Carte porteuse</translation>
    </message>
    <message>
        <source>Choose a type.</source>
        <translation>Choisissez un type.</translation>
    </message>
    <message>
        <source>Choose a file.</source>
        <translation>Choisissez un fichier.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Select the document you want to display:</source>
        <translation>Choisissez le document à afficher :</translation>
    </message>
    <message>
        <source>No user&apos;s guide available for this sensor.</source>
        <translation>Aucun guide d&apos;utilisation disponible pour ce capteur.</translation>
    </message>
</context>
</TS>
